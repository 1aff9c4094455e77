// Server lines into JSON objects: the three forms the client writes, the
// members every detail object gets, malformed lines, and round trips
// through the client's own writer of detail lines with every byte a raw
// text can hold.
#include "server_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "output/detail_line.h"
#include "protocol/record.h"
#include "support/captured_stream.h"
#include "text/clean_text.h"
#include "text/list_line.h"
#include "tool/json_writer.h"

namespace tarnpoll::json {
namespace {

using namespace std::string_literals;

std::string converted(const std::string& line) {
    std::string out, error;
    EXPECT_TRUE(convert_line(line, out, error)) << line << ": " << error;
    return out;
}

TEST(ServerLine, ReadsTheListForms) {
    struct example {
        std::string line;
        std::string json;
    };
    const example examples[] = {
        {"    192.0.2.158   7778", R"({"ip":"192.0.2.158","port":7778})"},
        {"255.255.255.255   65535", R"({"ip":"255.255.255.255","port":65535})"},
        {"        0.0.0.0   0", R"({"ip":"0.0.0.0","port":0})"},
        {"192.0.2.158:7778", R"({"ip":"192.0.2.158","port":7778})"},
        {"10.0.0.1:1", R"({"ip":"10.0.0.1","port":1})"},
        // Not what the client writes, but what a hand-edited file may hold.
        {"010.000.0.1:07778", R"({"ip":"10.0.0.1","port":7778})"},
    };
    for (const example& e : examples) EXPECT_EQ(converted(e.line), e.json + "\n") << e.line;
}

TEST(ServerLine, GivesEveryDetailKeyWithNumbersAsNumbers) {
    EXPECT_EQ(converted("192.0.2.158:7778 \\hostport\\7779\\gamename\\UT2004\\hostname\\=ABC= "
                        "Elite Francaise #5\\numplayers\\2\\maxplayers\\10\\spectators\\2"
                        "\\password\\0\\mapname\\DM-Antalus\\gamemode\\Assault\\gamemod\\TTM"
                        "\\gametype\\ASGameInfo"),
              R"({"ip":"192.0.2.158","port":7778,"hostport":7779,"gamename":"UT2004",)"
              R"("hostname":"=ABC= Elite Francaise #5","numplayers":2,"maxplayers":10,)"
              R"("spectators":2,"password":0,"mapname":"DM-Antalus","gamemode":"Assault",)"
              R"("gamemod":"TTM","gametype":"ASGameInfo"})"
              "\n");
    // The client leaves out empty texts and spectators 0; the object has
    // them all the same.
    EXPECT_EQ(converted("10.0.0.1:1234 \\hostport\\7778\\numplayers\\3\\maxplayers\\16"
                        "\\password\\1"),
              R"({"ip":"10.0.0.1","port":1234,"hostport":7778,"gamename":"","hostname":"",)"
              R"("numplayers":3,"maxplayers":16,"spectators":0,"password":1,"mapname":"",)"
              R"("gamemode":"","gamemod":"","gametype":""})"
              "\n");
}

TEST(ServerLine, KeepsTextsAsTheyAreAndUnknownKeysAsTexts) {
    std::string json = converted(
        "10.0.0.1:1 \\hostport\\2\\hostname\\ a  b \\numplayers\\0\\maxplayers\\0"
        "\\password\\0\\gamever\\1.0\\gametype\\\\mapname\\x");
    EXPECT_NE(json.find(R"("hostname":" a  b ")"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("mapname":"x")"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("gametype":"")"), std::string::npos) << json;
    EXPECT_NE(json.find(R"(,"gamever":"1.0"})"), std::string::npos) << json;
}

// The address and port of an object are always those the line begins with:
// an unknown key of the same name gets an underscore in front, or as many
// as it takes to meet no other member.
TEST(ServerLine, UnknownKeysNeverOverrideTheAddressOrThePort) {
    const std::string head =
        "192.0.2.1:7777 \\hostport\\1\\numplayers\\1\\maxplayers\\2\\password\\0";
    const std::string members =
        R"("hostport":1,"gamename":"","hostname":"","numplayers":1,"maxplayers":2,)"
        R"("spectators":0,"password":0,"mapname":"","gamemode":"","gamemod":"","gametype":"")";
    struct example {
        std::string keys;
        std::string others;
    };
    const example examples[] = {
        {"\\ip\\10.9.9.9\\port\\1", R"(,"_ip":"10.9.9.9","_port":"1")"},
        {"\\_ip\\a\\ip\\b", R"(,"_ip":"a","__ip":"b")"},
        {"\\ip\\b\\__ip\\c\\_ip\\a", R"(,"___ip":"b","__ip":"c","_ip":"a")"},
        {"\\IP\\x\\_port\\y", R"(,"IP":"x","_port":"y")"},
    };
    for (const example& e : examples) {
        EXPECT_EQ(converted(head + e.keys),
                  R"({"ip":"192.0.2.1","port":7777,)" + members + e.others + "}\n")
            << e.keys;
    }
}

TEST(ServerLine, RefusesMalformedLinesAndLeavesTheOutputAlone) {
    struct example {
        std::string line;
        std::string reason;
    };
    const std::string tail = "\\numplayers\\1\\maxplayers\\2\\password\\0";
    const example examples[] = {
        {"Gamename:    UT2004", "no address"},
        {"00 00 00 00 00 00 00 00 05 9e 02 00 c0 63 1e 62   ....", "no address"},
        {"192.0.2", "no address"},
        {"192.0.2.256:80", "no address"},
        {"1.2.3.4.5:80", "no port"},
        {"192.0.2.1", "no port"},
        {"192.0.2.1:", "no port from 0 to 65535"},
        {"192.0.2.1:65536", "no port from 0 to 65535"},
        {"192.0.2.1:-1", "no port from 0 to 65535"},
        {"192.0.2.1   7777 x", "unexpected text"},
        {"192.0.2.1:7777x", "unexpected text"},
        {"192.0.2.1:7777 ", "unexpected text"},
        {"192.0.2.1   7777 \\hostport\\1" + tail, "unexpected text"},
        {"192.0.2.1:7777 \\hostport", "key without a value"},
        {"192.0.2.1:7777 \\hostport\\1\\" + tail.substr(1) + "\\gamename", "key without a value"},
        {"192.0.2.1:7777 \\\\x\\hostport\\1" + tail, "empty key"},
        {"192.0.2.1:7777 \\hostport\\x" + tail, "hostport is not a number from 0 to 65535"},
        {"192.0.2.1:7777 \\hostport\\" + tail, "hostport is not a number"},
        {"192.0.2.1:7777 \\hostport\\70000" + tail, "hostport is not a number"},
        {"192.0.2.1:7777 \\hostport\\1\\numplayers\\1\\maxplayers\\2\\password\\256",
         "password is not a number from 0 to 255"},
        {"192.0.2.1:7777 \\hostport\\1\\spectators\\-2" + tail, "spectators is not a number"},
        {"192.0.2.1:7777 \\hostport\\1" + tail + "\\hostport\\1", "key 'hostport' given twice"},
        {"192.0.2.1:7777 \\hostport\\1" + tail + "\\x\\1\\x\\2", "key 'x' given twice"},
        // Cut short: the keys the client always writes are missing.
        {"192.0.2.1:7777 \\hostport\\1\\numplayers\\1\\maxplayers\\2", "no password"},
        {"192.0.2.1:7777 \\gamename\\Q3", "no hostport"},
    };
    for (const example& e : examples) {
        std::string out = "kept\n", error;
        EXPECT_FALSE(convert_line(e.line, out, error)) << e.line;
        EXPECT_NE(error.find(e.reason), std::string::npos) << e.line << ": " << error;
        EXPECT_EQ(out, "kept\n") << e.line;
    }
}

// What the client writes for entry, as one line without its line feed.
std::string client_line(const server_entry& entry, colour_mode colours) {
    tarnpoll::testing::captured_stream out;
    byte_buffer line;
    write_detail_line(entry, out.get(), colours, line);
    release_buffer(line);
    std::string text = out.text();
    EXPECT_EQ(text.back(), '\n');
    text.pop_back();
    return text;
}

std::string member(const std::string& name, const std::string& bytes) {
    std::string out;
    append_string(out, name);
    out += ':';
    append_string(out, bytes);
    return out;
}

TEST(ServerLine, ReadsBackEveryByteOfARawTextFromTheClient) {
    std::string all;
    for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
    // What -C leaves of those bytes: backslashes become '/', line breaks go.
    std::string kept;
    for (char c : all) {
        if (c == '\\')
            kept += '/';
        else if (c != '\n' && c != '\r')
            kept += c;
    }
    server_entry entry;
    entry.ip = {192, 0, 2, 1};
    entry.port = 65535;
    entry.hostport = 65535;
    entry.numplayers = 65535;
    entry.maxplayers = 65535;
    entry.spectators = 65535;
    entry.password = 255;
    for (std::string_view* text : {&entry.gamename, &entry.hostname, &entry.mapname,
                                   &entry.gamemode, &entry.gamemod, &entry.gametype})
        *text = all;

    std::string json = converted(client_line(entry, colour_mode::keep));
    std::string expected = R"({"ip":"192.0.2.1","port":65535,"hostport":65535,)" +
                           member("gamename", kept) + "," + member("hostname", kept) +
                           R"(,"numplayers":65535,"maxplayers":65535,"spectators":65535,)"
                           R"("password":255,)" +
                           member("mapname", kept) + "," + member("gamemode", kept) + "," +
                           member("gamemod", kept) + "," + member("gametype", kept) + "}\n";
    EXPECT_EQ(json, expected);
}

TEST(ServerLine, ReadsBackCleanedTextsAndEveryListForm) {
    server_entry entry;
    entry.ip = {203, 0, 113, 7};
    entry.port = 27960;
    entry.hostport = 27961;
    entry.numplayers = 1;
    entry.maxplayers = 8;
    entry.gamename = "Q3";
    entry.hostname = "^1Red^7 \x1b[1m Z\xfcrich \\o/";
    entry.mapname = "q3dm17";

    unsigned char cleaned[64];
    std::size_t n =
        clean_text(cleaned, reinterpret_cast<const unsigned char*>(entry.hostname.data()),
                   static_cast<long long>(entry.hostname.size()), colour_mode::filter);
    std::string hostname(reinterpret_cast<char*>(cleaned), n);
    std::string json = converted(client_line(entry, colour_mode::filter));
    EXPECT_NE(json.find(member("hostname", hostname)), std::string::npos) << json;
    EXPECT_NE(json.find(R"("port":27960,"hostport":27961,"gamename":"Q3")"), std::string::npos);

    const std::string list_json = R"({"ip":"203.0.113.7","port":27960})"
                                  "\n";
    char line[list_line_max];
    std::size_t length = format_aligned_line(entry, line);
    EXPECT_EQ(converted(std::string(line, length - 1)), list_json);
    length = format_plain_line(entry, line);
    EXPECT_EQ(converted(std::string(line, length - 1)), list_json);
}

}  // namespace
}  // namespace tarnpoll::json
