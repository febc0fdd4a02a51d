#include <gtest/gtest.h>
#include <system_gaps.h>

#include "lib/server_address.h"

using tovenmark::check_server_address;

TEST(ServerAddress, AcceptedAddressesAreStoredAsTheirOrigin) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"example.com", "https://example.com"},
        {"  https://Example.com/app/?x=1#top  ", "https://example.com"},
        {"https://example.com:443", "https://example.com"},
        {"https://example.com:8443/", "https://example.com:8443"},
        {"http://localhost:3000", "http://localhost:3000"},
        {"http://[::1]:8080/path", "http://[::1]:8080"},
        {"localhost:3000", "https://localhost:3000"},
        {"https://user:secret@example.com/a/b?c=d#e", "https://example.com"},
        {"https://b\xC3\xBC" "cher.example/", "https://xn--bcher-kva.example"},
        {"http://127.1", "http://127.0.0.1"},
        {"http://LOCALHOST", "http://localhost"},
        {"http://localhost", "http://localhost"},
        {"http://localhost:80/", "http://localhost"},
        {"\xC2\xA0\xE3\x80\x80https://example.com\xE2\x80\xA8\t", "https://example.com"},
    };
    for (const auto& [typed, stored] : cases) {
        if (tovenmark::testing::left_out_without_icu({typed})) continue;
        auto checked = check_server_address(typed);
        ASSERT_TRUE(checked) << typed << ": " << checked.error();
        EXPECT_EQ(*checked, stored) << typed;
    }
}

TEST(ServerAddress, RefusedAddressesGiveOneMessage) {
    const std::string empty = "Enter the server's address.";
    const std::string not_url = "That isn't a web address.";
    const std::string no_host = "That address has no server name.";
    const std::string https = "Use an https:// address.";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", empty},
        {"   ", empty},
        {"\xC2\xA0\xE2\x80\x83\t\n\xE3\x80\x80", empty},
        {"https://", not_url},
        {"exa mple.com", not_url},
        {"file:///C:/data", no_host},
        {"http://example.com", https},
        {"ftp://example.com", https},
        {"http://127.0.0.2", https},
        {"http://localhost./", https},
        {"http://mymachine:3000", https},
        // The literal "://" appears only in the query, so no scheme is added and parsing fails.
        {"example.com/?next=https://other", not_url},
        // The built-in pages' and the commands' http hosts belong to the shell, on any port and
        // in any spelling.
        {"app.localhost", not_url},
        {"https://app.localhost", not_url},
        {"https://APP.localhost:8443/x", not_url},
        {"http://app.localhost", not_url},
        {"http://app.localhost:80", not_url},
        {"http://IPC.localhost:8080/get_settings", not_url},
        {"ipc.localhost", not_url},
    };
    for (const auto& [typed, message] : cases) {
        auto checked = check_server_address(typed);
        ASSERT_FALSE(checked) << typed << " was accepted as " << *checked;
        EXPECT_EQ(checked.error(), message) << typed;
    }
}
