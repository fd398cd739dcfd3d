// What a request is answered, and who is answered at all.
#include "tools/gateway/page/Site.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "gateway/page/Statuses.h"

namespace kestrin::gateway::test {
namespace {

constexpr char kToken[] = "0123456789abcdef-token";

PageRequest get(const std::string& path) {
  PageRequest request;
  request.method = "GET";
  request.path = path;
  request.host = "127.0.0.1:8417";
  return request;
}

PageRequest command() {
  PageRequest request = get("/reader/C0:00:00:00:00:01/command");
  request.method = "POST";
  request.authorization = std::string("Bearer ") + kToken;
  request.contentType = "application/json";
  request.body = "{}";
  return request;
}

PageAccess withToken(bool commands = false) {
  return {.token = kToken, .names = {}, .commands = commands};
}

PageAnswer ask(const PageRequest& request, const PageAccess& access = {}) {
  const Status status = someStatus();
  return Site(access).answer(request, &status, 3);
}

std::string headerOf(const PageAnswer& answer, const std::string& name) {
  for (const auto& [each, value] : answer.headers) {
    if (each == name) return value;
  }
  return "(none)";
}

TEST(Site, HandsOutThePageAndItsFiles) {
  EXPECT_EQ(ask(get("/")).status, 200U);
  EXPECT_EQ(ask(get("/")).type, "text/html; charset=utf-8");
  EXPECT_EQ(ask(get("/page.css")).type, "text/css; charset=utf-8");
  EXPECT_EQ(ask(get("/page.js")).type, "text/javascript; charset=utf-8");
  EXPECT_EQ(ask(get("/icon.svg")).type, "image/svg+xml");
  for (const char* path : {"/", "/page.css", "/page.js", "/icon.svg"}) {
    EXPECT_GT(ask(get(path)).body.size(), 100U) << path;
  }
}

TEST(Site, HandsOutTheStatusForPrograms) {
  std::string error;
  EXPECT_EQ(statusOf(ask(get("/status.json")).body, error), someStatus()) << error;
  const PageAnswer metrics = ask(get("/metrics"));
  EXPECT_EQ(metrics.type, "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_NE(metrics.body.find("kestrin_gateway_page_viewers 3\n"), std::string::npos);
  EXPECT_EQ(ask(get("/events")).kind, PageAnswer::Kind::events);
}

TEST(Site, SaysThatTheGatewayBeginsBeforeThereIsAStatus) {
  EXPECT_EQ(Site({}).answer(get("/status.json"), nullptr, 0).status, 503U);
  EXPECT_EQ(Site({}).answer(get("/metrics"), nullptr, 0).status, 503U);
  EXPECT_EQ(Site({}).answer(get("/"), nullptr, 0).status, 200U);
}

TEST(Site, AnswersNothingElse) {
  EXPECT_EQ(ask(get("/favicon.ico")).status, 404U);
  EXPECT_EQ(ask(get("/../etc/passwd")).status, 404U);
  EXPECT_EQ(ask(get("")).status, 404U);
  PageRequest request = get("/");
  for (const char* method : {"POST", "PUT", "DELETE", "OPTIONS", "TRACE", "PROPFIND"}) {
    request.method = method;
    EXPECT_EQ(ask(request).status, 405U) << method;
    EXPECT_EQ(headerOf(ask(request), "Allow"), "GET");
  }
}

TEST(Site, ForbidsEachAnswerToBeFramedGuessedOrReadByOtherSites) {
  std::vector<PageAnswer> answers;
  for (const char* path : {"/", "/page.js", "/status.json", "/metrics", "/events", "/nothing"}) {
    answers.push_back(ask(get(path)));
    answers.push_back(ask(get(path), withToken()));
  }
  answers.push_back(ask(command(), withToken(true)));
  for (const PageAnswer& each : answers) {
    EXPECT_EQ(headerOf(each, "Content-Security-Policy").substr(0, 19), "default-src 'none';");
    EXPECT_EQ(headerOf(each, "X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(headerOf(each, "X-Frame-Options"), "DENY");
    EXPECT_EQ(headerOf(each, "Cross-Origin-Resource-Policy"), "same-origin");
    EXPECT_EQ(headerOf(each, "Cache-Control"), "no-store");
    EXPECT_EQ(headerOf(each, "Access-Control-Allow-Origin"), "(none)");
  }
}

TEST(Site, AnswersOnlyForAddressesAndNamesOfItsOwn) {
  const PageAccess access{.token = std::nullopt, .names = {"hall.example"}, .commands = false};
  PageRequest request = get("/status.json");
  for (const char* host : {"127.0.0.1", "127.0.0.1:8417", "[::1]:8417", "localhost", "LOCALHOST:1",
                           "192.0.2.7:443", "hall.example", "Hall.Example:8417"}) {
    request.host = host;
    EXPECT_EQ(ask(request, access).status, 200U) << host;
  }
  for (const char* host :
       {"", "evil.example", "hall.example.evil.example", "127.0.0.1.evil.example", "localhost.evil",
        "[::1", "127.0.0.1:80x", ":80", "127.0.0.1:123456"}) {
    request.host = host;
    EXPECT_EQ(ask(request, access).status, 421U) << host;
  }
}

TEST(Site, IsReadByNoScriptOfAnotherSite) {
  PageRequest request = get("/status.json");
  request.fetchMode = "cors";
  for (const char* site : {"cross-site", "same-site"}) {
    request.fetchSite = site;
    EXPECT_EQ(ask(request).status, 403U) << site;
  }
  request.fetchSite = "same-origin";
  EXPECT_EQ(ask(request).status, 200U);
  // A link to the page is followed from anywhere.
  request = get("/");
  request.fetchSite = "cross-site";
  request.fetchMode = "navigate";
  EXPECT_EQ(ask(request).status, 200U);
}

TEST(Site, TakesTheTokenAsABearerOrAsAPassword) {
  PageRequest request = get("/status.json");
  EXPECT_EQ(ask(request, withToken()).status, 401U);
  EXPECT_EQ(headerOf(ask(request, withToken()), "WWW-Authenticate"),
            "Basic realm=\"kestrin-gateway\", charset=\"UTF-8\"");
  request.authorization = std::string("Bearer ") + kToken;
  EXPECT_EQ(ask(request, withToken()).status, 200U);
  // Of "anyone:0123456789abcdef-token" and "anyone:wrong".
  request.authorization = "Basic YW55b25lOjAxMjM0NTY3ODlhYmNkZWYtdG9rZW4=";
  EXPECT_EQ(ask(request, withToken()).status, 200U);
  request.authorization = "Basic YW55b25lOndyb25n";
  EXPECT_EQ(ask(request, withToken()).status, 401U);
}

TEST(Site, GivesNothingAwayWithoutTheToken) {
  for (const char* path : {"/", "/page.js", "/page.css", "/icon.svg", "/status.json", "/metrics",
                           "/events", "/reader/C0:00:00:00:00:01/command", "/nothing"}) {
    EXPECT_EQ(ask(get(path), withToken(true)).status, 401U) << path;
  }
}

TEST(Site, RefusesWhatIsNotTheWholeToken) {
  PageRequest request = get("/");
  for (const std::string& wrong :
       {std::string(), std::string("Bearer "), std::string("Bearer 0123456789abcdef"),
        std::string("Bearer ") + kToken + "x", std::string("Bearer ") + kToken + kToken,
        std::string(kToken), std::string("Digest ") + kToken, std::string("Basic ****")}) {
    request.authorization = wrong;
    EXPECT_EQ(ask(request, withToken()).status, 401U) << wrong;
  }
}

TEST(Site, OnlyReadsUnlessCommandsAreSwitchedOn) {
  EXPECT_EQ(ask(command(), withToken(false)).status, 403U);
  EXPECT_EQ(ask(command(), {.token = std::nullopt, .names = {}, .commands = true}).status, 403U);
  const PageAnswer taken = ask(command(), withToken(true));
  EXPECT_EQ(taken.kind, PageAnswer::Kind::command);
  EXPECT_EQ(taken.reader, "C0:00:00:00:00:01");
}

TEST(Site, TakesACommandOnlyAsNoBrowserSendsItForAnotherSite) {
  PageRequest request = command();
  request.contentType = "text/plain";
  EXPECT_EQ(ask(request, withToken(true)).status, 415U);
  request = command();
  request.authorization = "Basic YW55b25lOjAxMjM0NTY3ODlhYmNkZWYtdG9rZW4=";
  EXPECT_EQ(ask(request, withToken(true)).status, 403U);
  request = command();
  request.fetchSite = "cross-site";
  request.fetchMode = "navigate";
  EXPECT_EQ(ask(request, withToken(true)).status, 403U);
  request = command();
  request.method = "GET";
  EXPECT_EQ(ask(request, withToken(true)).status, 405U);
  request = command();
  request.body.assign(kLongestBody + 1, 'x');
  EXPECT_EQ(ask(request, withToken(true)).status, 413U);
}

TEST(Site, ReadsTheReaderOfACommandsPath) {
  PageRequest request = command();
  request.path = "/reader/KVR%2D1%20x/command";
  EXPECT_EQ(ask(request, withToken(true)).reader, "KVR-1 x");
  for (const char* path : {"/reader//command", "/reader/%4/command", "/reader/%zz/command",
                           "/reader/x/commands", "/reader/x"}) {
    request.path = path;
    EXPECT_NE(ask(request, withToken(true)).kind, PageAnswer::Kind::command) << path;
  }
}

TEST(Site, ReadsBase64) {
  EXPECT_EQ(bytesOfBase64(""), "");
  EXPECT_EQ(bytesOfBase64("YQ=="), "a");
  EXPECT_EQ(bytesOfBase64("YWI="), "ab");
  EXPECT_EQ(bytesOfBase64("YWJj"), "abc");
  EXPECT_EQ(bytesOfBase64("YW Jj"), std::nullopt);
  EXPECT_EQ(bytesOfBase64("_-=="), std::nullopt);
}

TEST(Site, ComparesSecretsWhole) {
  EXPECT_TRUE(isSameSecret("abc", "abc"));
  EXPECT_FALSE(isSameSecret("abc", "abd"));
  EXPECT_FALSE(isSameSecret("abc", "bbc"));
  EXPECT_FALSE(isSameSecret("abc", "ab"));
  EXPECT_FALSE(isSameSecret("abc", "abcabc"));
  EXPECT_FALSE(isSameSecret("", ""));
}

TEST(Site, HasAPageThatTakesNothingFromElsewhere) {
  const std::string page =
      ask(get("/")).body + ask(get("/page.css")).body + ask(get("/page.js")).body;
  std::string rest = page;
  // The name of a language is not a place.
  const std::string svg = "http://www.w3.org/2000/svg";
  for (auto at = rest.find(svg); at != std::string::npos; at = rest.find(svg))
    rest.erase(at, svg.size());
  EXPECT_EQ(rest.find("http://"), std::string::npos);
  EXPECT_EQ(rest.find("https://"), std::string::npos);
  EXPECT_EQ(page.find("innerHTML"), std::string::npos);
  EXPECT_EQ(page.find("<style"), std::string::npos);
}

}  // namespace
}  // namespace kestrin::gateway::test
