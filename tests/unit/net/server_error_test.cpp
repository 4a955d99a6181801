/*
 * Tests server_error_text, which makes the message shown for a failed HttpReply. It uses the
 * string under "error" when the reply is complete and its body reads as a JSON object. Otherwise
 * it names the status code and its reason phrase. The second test shows the body goes through the
 * program's own JSON reader with that reader's limits. It also checks how describe words a
 * SendError.
 */
#include "net/http_client.hpp"
#include "net/server_error.hpp"

#include <gtest/gtest.h>

namespace tiffelo::net {
namespace {

// An empty error string is still taken as it is. A non-string error, a non-object body, trailing
// text or an incomplete reply falls back to the status text. So does an error-free 2xx body. Codes
// with no known reason, such as 299, 509 and 999, read "<unknown status code>".
TEST(ServerErrorText, TakesTheErrorStringOrNamesTheStatus) {
    struct Case {
        int status;
        std::string body;
        bool complete;
        std::string expected;
    } cases[] = {
        {500, R"({"error":"Naam is verplicht"})", true, "Naam is verplicht"},
        {500, R"( {"error":""} )", true, ""},
        {409, R"({"code":1,"error":"bestaat al"})", true, "bestaat al"},
        {500, R"({"error":42})", true, "Server gaf fout 500 Internal Server Error"},
        {500, "<html>oops</html>", true, "Server gaf fout 500 Internal Server Error"},
        {500, "", true, "Server gaf fout 500 Internal Server Error"},
        {500, R"({"error":"x"} trailing)", true, "Server gaf fout 500 Internal Server Error"},
        {500, R"(["error"])", true, "Server gaf fout 500 Internal Server Error"},
        {502, R"({"error":"x"})", false, "Server gaf fout 502 Bad Gateway"},
        {201, "{}", true, "Server gaf fout 201 Created"},
        {203, "", true, "Server gaf fout 203 Non Authoritative Information"},
        {413, "", true, "Server gaf fout 413 Payload Too Large"},
        {418, "", true, "Server gaf fout 418 I'm a teapot"},
        {422, "", true, "Server gaf fout 422 Unprocessable Entity"},
        {503, "", true, "Server gaf fout 503 Service Unavailable"},
        {299, "", true, "Server gaf fout 299 <unknown status code>"},
        {509, "", true, "Server gaf fout 509 <unknown status code>"},
        {999, "", true, "Server gaf fout 999 <unknown status code>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(server_error_text(HttpReply{c.status, c.body, c.complete}), c.expected);
    }
}

// The body is read by the program's own reader and its limits: deep nesting up
// to its depth, no number beyond the 64-bit range, UTF-8 strings only.
TEST(ServerErrorText, ReadsTheBodyWithTheProgramsReader) {
    // nested(2) gives {"error":"diep","x":[[]]}. With 126 arrays the body is read, and with 128 it
    // is refused for depth.
    auto nested = [](int depth) {
        return R"({"error":"diep","x":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
    };
    const std::string unknown = "Server gaf fout 500 Internal Server Error";
    struct Case {
        std::string body;
        std::string expected;
    } cases[] = {
        {nested(33), "diep"},
        {nested(126), "diep"},
        {nested(128), unknown},
        {R"({"error":"groot","n":1e400})", unknown},
        {R"({"error":"klein","n":1e-400})", "klein"},
        {R"({"error":"a","error":"b"})", "b"},
        {R"({"error":"a","error":1})", unknown},
        {"{\"error\":\"\xff\"}", unknown},
        {R"({"error":"\u00e9\ud83d\ude00"})", "\xc3\xa9\xf0\x9f\x98\x80"},
        {"\xef\xbb\xbf{\"error\":\"bom\"}", unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.substr(0, 40));
        // The status is fixed at 500, so every refusal yields the same fallback text.
        EXPECT_EQ(server_error_text(HttpReply{500, c.body, true}), c.expected);
    }
}

TEST(SendError, DescribesLikeTheClient) {
    // A builder error ignores its detail. A request error names the URL in parentheses and leaves
    // out the detail text "refused".
    EXPECT_EQ(describe(SendError{SendError::Kind::Builder, std::nullopt, "x"}), "builder error");
    EXPECT_EQ(describe(SendError{SendError::Kind::Request, "http://127.0.0.1:9/api/me", "refused"}),
              "error sending request for url (http://127.0.0.1:9/api/me)");
}

}  // namespace
}  // namespace tiffelo::net
