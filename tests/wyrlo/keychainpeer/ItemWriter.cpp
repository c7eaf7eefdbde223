// Stores one generic-password item whose data is all of standard input (secret-tool reads at most
// 8 KiB): tw_tests_wyrlo_keychainpeer_writer SERVICE ACCOUNT ACCESS-GROUP. Prints the status.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include "platform/keychain/Keychain.h"

int main(int argc, char** argv)
{
    if (argc != 4)
        return 2;
    std::string data((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    auto status = tarnwick::platform::Keychain::shared().add({argv[1], argv[2], std::move(data), std::string(argv[3])});
    std::printf("%d\n", status);
    return status == tarnwick::platform::errSecSuccess ? 0 : 1;
}
