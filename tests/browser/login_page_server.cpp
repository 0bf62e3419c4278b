// A sign-in server for the browser test: starts a `LoginServer` whose page loads the SDK
// modules from the addresses given, prints "url: {}" once it listens and "token: {}" for each
// token the page posts, and stops when its standard input closes.
//
//   login_page_server SDK_APP_URL SDK_AUTH_URL
#include <atomic>
#include <chrono>
#include <iostream>
#include <thread>

#include "client/account/login.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: login_page_server SDK_APP_URL SDK_AUTH_URL\n";
        return 2;
    }
    vb::account::login::PageSettings page = vb::account::login::PageSettings::built_in();
    page.sdk_app = argv[1];
    page.sdk_auth = argv[2];
    auto server = vb::account::LoginServer::start({.page = page});
    if (!server) {
        std::cerr << "cannot start the sign-in server: " << server.error() << '\n';
        return 1;
    }
    std::cout << "url: " << server->url() << std::endl;

    std::atomic<bool> done{false};
    std::thread([&done] {
        std::string ignored;
        while (std::getline(std::cin, ignored)) {
        }
        done = true;
    }).detach();
    while (!done) {
        while (std::optional<std::string> token = server->try_token()) {
            std::cout << "token: " << *token << std::endl;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}
