#include "net/http_client.hpp"
#include "net/server_error.hpp"

#include <gtest/gtest.h>

namespace tiffelo::net {
namespace {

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

TEST(SendError, DescribesLikeTheClient) {
    EXPECT_EQ(describe(SendError{SendError::Kind::Builder, std::nullopt, "x"}), "builder error");
    EXPECT_EQ(describe(SendError{SendError::Kind::Request, "http://127.0.0.1:9/api/me", "refused"}),
              "error sending request for url (http://127.0.0.1:9/api/me)");
}

}  // namespace
}  // namespace tiffelo::net
