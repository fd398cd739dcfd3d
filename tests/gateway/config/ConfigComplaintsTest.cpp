// What a configuration that is not right is told: where, what is wrong, and what would be right.
#include "gateway/config/ConfigTexts.h"

namespace kestrin::gateway {
namespace {

using Lines = std::vector<std::string>;

/// The complaint about one line that is added to a section of a configuration that is right.
std::string about(std::string ConfigText::*section, const std::string& line) {
  ConfigText text;
  text.*section += line + '\n';
  return complaintOf(text.text());
}

std::string aboutGateway(const std::string& line) { return about(&ConfigText::gateway, line); }
std::string aboutLog(const std::string& line) { return about(&ConfigText::log, line); }
std::string aboutBroker(const std::string& line) { return about(&ConfigText::broker, line); }
std::string aboutMore(const std::string& line) { return about(&ConfigText::more, line); }

TEST(ConfigComplaints, AnEmptyFileIsToldEverythingThatItNeeds) {
  EXPECT_EQ(
      complaintsOf(""),
      (Lines{"gateway.toml:1:1: gateway.name: it is missing; 1 to 64 of the characters A-Z, a-z, "
             "0-9, _ and - would be right",
             "gateway.toml:1:1: log.directory: it is missing; the name of a folder would be right",
             "gateway.toml:1:1: broker.host: it is missing; the name or address of the broker's "
             "host would be right",
             "gateway.toml:1:1: reader: it is missing; [[reader]] with name = \"KVR-0417\" or "
             "address = \"C0:00:00:00:00:01\" would be right, and reader = [] for none"}));
}

TEST(ConfigComplaints, EveryOneIsMadeAtOnceInTheOrderOfTheirPlaces) {
  const auto lines = complaintsOf(
      "[[reader]]\nname = 7\n[broker]\nport = 0\nhost = true\n[gateway]\n"
      "nam = \"x\"\n  format = \"xml\"\n[log]\ndirectory = \"\"\n");
  Lines places;
  for (const auto& line : lines) {
    places.push_back(line.substr(0, line.find(": ", line.find(": ") + 1)));
  }
  EXPECT_EQ(places, (Lines{"gateway.toml:2:8: reader[1].name", "gateway.toml:4:8: broker.port",
                           "gateway.toml:5:8: broker.host", "gateway.toml:6:1: gateway.name",
                           "gateway.toml:7:1: gateway.nam", "gateway.toml:8:12: gateway.format",
                           "gateway.toml:10:13: log.directory"}));
  EXPECT_EQ(lines[5],
            "gateway.toml:8:12: gateway.format: \"xml\" is not known; \"json\" or \"cbor\" "
            "would be right");
  EXPECT_EQ(lines.front(),
            "gateway.toml:2:8: reader[1].name: it is a whole number; a reader's "
            "whole name, as in \"KVR-0417\", would be right");
}

TEST(ConfigComplaints, WhatIsNotTomlIsNamedWithItsPlace) {
  const auto line = complaintOf("[gateway]\nname = dock\n");
  EXPECT_EQ(line.find("gateway.toml:2:8: this is not TOML: "), 0U) << line;
  EXPECT_EQ(line.find('\n'), std::string::npos);
}

TEST(ConfigComplaints, AKeyThatStandsTwiceIsNotToml) {
  const auto line = complaintOf("[gateway]\nname = \"a\"\nname = \"b\"\n");
  EXPECT_EQ(line.find("gateway.toml:3:"), 0U) << line;
}

TEST(ConfigComplaints, BytesThatAreNotTextAreRefused) {
  EXPECT_EQ(complaintOf(std::string("ab\nc\0d", 6)),
            "gateway.toml:2:2: this is not a text: it has a byte 00");
  const auto line = complaintOf("name = \"\xFF\xFE\"\n");
  EXPECT_EQ(line.find("gateway.toml:1:"), 0U) << line;
}

TEST(ConfigComplaints, WhatIsTooLongToBeAConfigurationIsNotRead) {
  EXPECT_EQ(complaintOf("#\n" + std::string(1001, '#')),
            "gateway.toml:2:1001: the line is longer than 1000 characters");
  EXPECT_EQ(complaintOf(std::string((1U << 18U) + 1, '\n')),
            "gateway.toml:1:1: the file has 262145 bytes; a configuration has at most 262144");
}

TEST(ConfigComplaints, DeepNestingIsRefusedAndNotFollowed) {
  std::string lists = "reader = ";
  for (int i = 0; i < 400; ++i) lists += "[";
  EXPECT_NE(complaintsOf(lists), Lines());
  std::string tables = "a";
  for (int i = 0; i < 490; ++i) tables += ".a";
  ConfigText text;
  text.gateway = tables + " = 1\n" + text.gateway;
  EXPECT_EQ(complaintOf(text.text()),
            "gateway.toml:1:1: a: this key is not known; there are "
            "gateway, radio, log, broker, page, reader, webhook");
}

TEST(ConfigComplaints, AMistypedKeyIsToldTheNearestOne) {
  EXPECT_EQ(aboutLog("direktory = \"x\""),
            "gateway.toml:5:1: log.direktory: this key is not known; directory would be right");
  EXPECT_EQ(aboutMore("[radoi]"),
            "gateway.toml:9:2: radoi: this key is not known; radio would be right");
  EXPECT_EQ(aboutBroker("[broker.tls]\ncertifcate = \"x\""),
            "gateway.toml:8:1: broker.tls.certifcate: this key is not known; certificate would be "
            "right");
}

TEST(ConfigComplaints, AKeyInTheWrongSectionIsToldItsOwn) {
  EXPECT_EQ(aboutGateway("budget = 5"),
            "gateway.toml:3:1: gateway.budget: this key is not known here; it belongs to [log]");
  EXPECT_EQ(aboutBroker("certificate = \"x\""),
            "gateway.toml:7:1: broker.certificate: this key is not known here; it belongs to "
            "[broker.tls]");
}

TEST(ConfigComplaints, AKeyThatIsLikeNoneIsToldWhatThereIs) {
  EXPECT_EQ(aboutLog("colour = \"x\""),
            "gateway.toml:5:1: log.colour: this key is not known; its section has directory, "
            "budget, sync");
}

TEST(ConfigComplaints, SecretsDoNotStandInTheFile) {
  EXPECT_EQ(aboutBroker("user = \"me\"\npassword = \"swordfish\""),
            "gateway.toml:8:1: broker.password: a secret does not stand here; password_file = "
            "\"FILE\" in [broker] would be right, and the password in that file");
  EXPECT_EQ(aboutBroker("[broker.tls]\ncertificate = \"/c\"\nkey = \"\"\"\n-----BEGIN PRIVATE "
                        "KEY-----\nMIIB\"\"\""),
            "gateway.toml:9:7: broker.tls.key: its content does not belong here; the name of a "
            "file would be right");
}

TEST(ConfigComplaints, NoSecretIsRepeated) {
  for (const char* const line :
       {"password = \"swordfish\"", "pasword = \"swordfish\"", "passphrase = \"swordfish\"",
        "secret = [\"swordfish\"]", "password_file = [\"swordfish\"]"}) {
    EXPECT_EQ(aboutBroker(std::string("user = \"me\"\n") + line).find("swordfish"),
              std::string::npos)
        << line;
  }
}

TEST(ConfigComplaints, APasswordNeedsAWayThatNobodyReads) {
  ConfigText text;
  text.broker = "[broker]\nhost = \"broker.example\"\nuser = \"me\"\npassword_file = \"/p\"\n";
  const std::string wanted =
      "gateway.toml:8:17: broker.password_file: without TLS everybody on the way to broker.example "
      "could read the password; [broker.tls] with on = true would be right";
  EXPECT_EQ(complaintOf(text.text()), wanted);
  text.broker += "[broker.tls]\non = false\n";
  EXPECT_EQ(complaintOf(text.text()), wanted);
}

TEST(ConfigComplaints, APasswordNeedsAUser) {
  EXPECT_EQ(aboutBroker("password_file = \"/p\""),
            "gateway.toml:7:17: broker.password_file: a password needs a user; user = \"NAME\" "
            "would be right");
}

TEST(ConfigComplaints, ACertificateNeedsItsKey) {
  EXPECT_EQ(aboutBroker("[broker.tls]\ncertificate = \"/c\""),
            "gateway.toml:8:15: broker.tls.certificate: it needs key beside it");
  EXPECT_EQ(aboutBroker("[broker.tls]\nkey = \"/k\""),
            "gateway.toml:8:7: broker.tls.key: it needs certificate beside it");
}

TEST(ConfigComplaints, ANameThatCannotBePartOfATopicIsRefused) {
  ConfigText text;
  for (const std::string name : {"a/b", "a+b", "#", "Süd", "a b", "a.b"}) {
    text.gateway = "[gateway]\nname = \"" + name + "\"\n";
    EXPECT_EQ(complaintOf(text.text()),
              "gateway.toml:2:8: gateway.name: \"" + name +
                  "\" cannot be part of a topic; 1 to 64 of the characters A-Z, a-z, 0-9, _ and - "
                  "would be right");
  }
  text.gateway = "[gateway]\nname = \"" + std::string(65, 'x') + "\"\n";
  EXPECT_NE(complaintOf(text.text()).find("cannot be part of a topic"), std::string::npos);
}

TEST(ConfigComplaints, ConsumersAreNamesAndEachStandsOnce) {
  EXPECT_EQ(aboutGateway("consumers = \"stock\""),
            "gateway.toml:3:13: gateway.consumers: it is a text; a list of names, as in "
            "[\"warehouse\"], would be right");
  EXPECT_EQ(aboutGateway("consumers = [\"a\", 5]"),
            "gateway.toml:3:19: gateway.consumers: it is a whole number; a name in quotation marks "
            "would be right");
  EXPECT_EQ(aboutGateway("consumers = [\"a\", \"b/c\"]"),
            "gateway.toml:3:19: gateway.consumers: \"b/c\" cannot be part of a topic; 1 to 64 of "
            "the characters A-Z, a-z, 0-9, _ and - would be right");
  EXPECT_EQ(
      aboutGateway("consumers = [\"a\", \"b\", \"a\"]"),
      "gateway.toml:3:24: gateway.consumers: \"a\" is in the list twice; once would be right");
}

TEST(ConfigComplaints, AReaderHasANameOrAnAddress) {
  EXPECT_EQ(aboutMore("[[reader]]"),
            "gateway.toml:9:1: reader[2]: it needs name = \"KVR-0417\" or address = "
            "\"C0:00:00:00:00:01\"");
  EXPECT_EQ(
      aboutMore("address = \"C0:00:00:00:00:01\""),
      "gateway.toml:7:1: reader[1]: it has a name and an address; one of them would be right");
  EXPECT_EQ(aboutMore("[[reader]]\naddress = \"C0-00\""),
            "gateway.toml:10:11: reader[2].address: \"C0-00\" is not an address; an address as in "
            "\"C0:00:00:00:00:01\" would be right");
  EXPECT_EQ(aboutMore("[[reader]]\nname = \"c0:00:00:00:00:01\""),
            "gateway.toml:10:8: reader[2].name: this is an address; address = "
            "\"c0:00:00:00:00:01\" would be right");
  EXPECT_EQ(aboutMore("[[reader]]\nname = \"" + std::string(249, 'x') + '"'),
            "gateway.toml:10:8: reader[2].name: it is too long; a reader's whole name, as in "
            "\"KVR-0417\", of at most 248 bytes would be right");
}

TEST(ConfigComplaints, AReaderStandsOnce) {
  EXPECT_EQ(aboutMore("[[reader]]\nname = \"KVR-0417\""),
            "gateway.toml:10:8: reader[2].name: \"KVR-0417\" is in line 7 already; once would be "
            "right");
  EXPECT_EQ(aboutMore("[[reader]]\naddress = \"C0:00:00:00:00:0A\"\n[[reader]]\naddress = "
                      "\"c0:00:00:00:00:0a\""),
            "gateway.toml:12:11: reader[3].address: \"C0:00:00:00:00:0A\" is in line 9 already; "
            "once would be right");
}

TEST(ConfigComplaints, ReadersStandInTwoPairsOfBrackets) {
  ConfigText text;
  text.more = "[reader]\nname = \"KVR-0417\"\n";
  EXPECT_EQ(complaintOf(text.text()),
            "gateway.toml:7:1: reader: it is a section; [[reader]], in two pairs of brackets, "
            "would be right");
}

TEST(ConfigComplaints, AWebhookHasANameAndAnAddressThatNobodyReadsOnTheWay) {
  const std::string begin = "[[webhook]]\nname = \"erp\"\nurl = ";
  EXPECT_EQ(aboutMore("[[webhook]]\nname = \"erp\""),
            "gateway.toml:9:1: webhook[1].url: it is missing; an address as in "
            "\"https://host.example/frames\" would be right");
  EXPECT_EQ(
      aboutMore(begin + "\"http://erp.example/?token=swordfish\""),
      "gateway.toml:11:7: webhook[1].url: with http everybody on the way to erp.example could "
      "read and change it; https would be right");
  for (const char* const wrong :
       {"erp.example", "ftp://erp.example", "https://", "https://me:swordfish@erp.example/",
        "https://erp.example/#a", "https://erp.example:0/", "https://erp.example:65536/",
        "https://erp .example/", "https://[::1/", "https://[::1]x/", "https:///x",
        "HTTPS://erp.example", "https://erp.ex%61mple/", "https://127.0.0.1\\\\@erp.example/"}) {
    const auto line = aboutMore(begin + '"' + wrong + '"');
    EXPECT_EQ(
        line.find("gateway.toml:11:7: webhook[1].url: it is not the address of a web service"), 0U)
        << wrong << line;
    EXPECT_EQ(line.find("swordfish"), std::string::npos);
  }
}

TEST(ConfigComplaints, AWebhookIsNobodyElse) {
  const std::string url = "url = \"https://erp.example\"\n";
  EXPECT_EQ(
      aboutMore("[[webhook]]\nname = \"erp\"\n" + url + "[[webhook]]\nname = \"erp\"\n" + url),
      "gateway.toml:13:8: webhook[2].name: \"erp\" is another webhook's already; once would be "
      "right");
  ConfigText text;
  text.gateway += "consumers = [\"erp\"]\n";
  text.more += "[[webhook]]\nname = \"erp\"\n" + url;
  EXPECT_EQ(
      complaintOf(text.text()),
      "gateway.toml:11:8: webhook[1].name: \"erp\" is in gateway.consumers, who commit by the "
      "broker; a name of its own would be right");
  EXPECT_EQ(
      aboutMore("[[webhook]]\nname = \"e/p\"\n" + url),
      "gateway.toml:10:8: webhook[1].name: \"e/p\" is not a name for a consumer; 1 to 64 of the "
      "characters A-Z, a-z, 0-9, _ and - would be right");
}

TEST(ConfigComplaints, NumbersOfAWebhookHaveBounds) {
  const std::string begin = "[[webhook]]\nname = \"erp\"\nurl = \"https://erp.example\"\n";
  for (const char* const wrong : {"batch = 0", "batch = 1001", "timeout = \"900 ms\"",
                                  "timeout = \"6 min\"", "timeout = 5", "token = \"swordfish\""}) {
    const auto line = aboutMore(begin + wrong);
    EXPECT_EQ(line.find("gateway.toml:12:"), 0U) << wrong << line;
    EXPECT_EQ(line.find("swordfish"), std::string::npos);
  }
}

TEST(ConfigComplaints, ASectionThatIsAValueIsRefused) {
  ConfigText text;
  text.gateway = "log = \"/log\"\n" + text.gateway;
  text.log.clear();
  const auto lines = complaintsOf(text.text());
  EXPECT_EQ(lines.front(), "gateway.toml:1:7: log: it is a text; a section, [log], would be right");
  EXPECT_EQ(lines.size(), 1U);
}

TEST(ConfigComplaints, ABudgetHasAUnitAndALeastSize) {
  const std::string right = "; a size from 1 MiB, as in \"4 GiB\" or in bytes, would be right";
  const std::string where = "gateway.toml:5:10: log.budget: ";
  EXPECT_EQ(aboutLog("budget = \"4\""), where + "\"4\" is not a size" + right);
  EXPECT_EQ(aboutLog("budget = \"4 gigabytes\""), where + "\"4 gigabytes\" is not a size" + right);
  EXPECT_EQ(aboutLog("budget = 1048575"), where + "1048575 is out of range" + right);
  EXPECT_EQ(aboutLog("budget = -1"), where + "-1 is out of range" + right);
  EXPECT_EQ(aboutLog("budget = \"1023 KiB\""), where + "\"1023 KiB\" is out of range" + right);
  EXPECT_EQ(aboutLog("budget = \"16777215 TiB\""),
            where + "\"16777215 TiB\" is out of range" + right);
  EXPECT_EQ(aboutLog("budget = 1.5"), where + "it is a number that is not whole" + right);
}

TEST(ConfigComplaints, TimesHaveAUnitAndBounds) {
  const std::string sync = "; a time from 1 ms to 1 min, as in \"50 ms\", or 0 would be right";
  EXPECT_EQ(aboutLog("sync = 50"), "gateway.toml:5:8: log.sync: it is a whole number" + sync);
  EXPECT_EQ(aboutLog("sync = \"fast\""),
            "gateway.toml:5:8: log.sync: \"fast\" is not a time" + sync);
  EXPECT_EQ(aboutLog("sync = \"61 s\""), "gateway.toml:5:8: log.sync: it is too long" + sync);
  const std::string alive =
      "gateway.toml:7:14: broker.keep_alive: it is out of range; a time from 5 s to 1 h in whole "
      "seconds, as in \"30 s\", would be right";
  EXPECT_EQ(aboutBroker("keep_alive = \"4 s\""), alive);
  EXPECT_EQ(aboutBroker("keep_alive = \"5001 ms\""), alive);
  EXPECT_EQ(aboutBroker("keep_alive = \"61 min\""), alive);
  EXPECT_EQ(aboutBroker("keep_alive = 0"), alive);
}

TEST(ConfigComplaints, AHostIsNeitherAnAddressOfAPageNorHasItsPort) {
  ConfigText text;
  for (const std::string host :
       {"mqtt://broker", "broker:1883", "[::1]", "me@broker", "a b", "broker/x"}) {
    text.broker = "[broker]\nhost = \"" + host + "\"\n";
    EXPECT_EQ(complaintOf(text.text()),
              "gateway.toml:6:8: broker.host: \"" + host +
                  "\" is not a host; the name or address of the broker's host alone would be "
                  "right, and port for its port");
  }
}

TEST(ConfigComplaints, NumbersOfTheBrokerHaveBounds) {
  EXPECT_EQ(aboutBroker("port = 65536"),
            "gateway.toml:7:8: broker.port: 65536 is out of range; a port from 1 to 65535 would be "
            "right");
  EXPECT_EQ(aboutBroker("window = 101"),
            "gateway.toml:7:10: broker.window: 101 is out of range; a whole number from 1 to 100 "
            "would be right");
  EXPECT_EQ(aboutBroker("window = 0"),
            "gateway.toml:7:10: broker.window: 0 is out of range; a whole number from 1 to 100 "
            "would be right");
  EXPECT_EQ(aboutBroker("protocol = 5"),
            "gateway.toml:7:12: broker.protocol: it is a whole number; \"auto\", \"5\" or "
            "\"3.1.1\" would be right");
  EXPECT_EQ(aboutBroker("[broker.tls]\non = \"yes\""),
            "gateway.toml:8:6: broker.tls.on: it is a text; true or false, without quotation "
            "marks, would be right");
}

TEST(ConfigComplaints, WhatBelongsToTheOtherRadioIsRefused) {
  EXPECT_EQ(aboutMore("[radio]\nkind = \"simulated\"\nadapter = \"hci0\""),
            "gateway.toml:11:11: radio.adapter: a simulated radio has no adapter; kind = \"bluez\" "
            "would be right");
  EXPECT_EQ(aboutMore("[radio]\nscript = \"/readers\""),
            "gateway.toml:10:10: radio.script: it is for the simulated radio; kind = "
            "\"simulated\" would be right");
}

TEST(ConfigComplaints, TheyStayOnOneLineWhateverTheFileHolds) {
  ConfigText text;
  text.gateway += "format = \"a\\nb\\u001b[2J\"\n\"k\\ney\" = 1\n";
  for (const std::string& line : complaintsOf(text.text())) {
    EXPECT_EQ(line.find_first_of("\n\x1B"), std::string::npos) << line;
  }
  // What reads TOML repeats the key.
  const auto line = complaintOf("\"k\\ney\" = n\n");
  EXPECT_EQ(line.find('\n'), std::string::npos) << line;
}

}  // namespace
}  // namespace kestrin::gateway
