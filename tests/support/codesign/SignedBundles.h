/*
 * Builds application bundles on disk and signs them. makeBundle writes the property list, the
 * executable and the optional peer arguments, then passes the folder to signWith, which gets its
 * key and certificate from loadSigner. Missing team keys and failed signing are reported as
 * std::runtime_error, so a test doesn't go on with a half-made bundle.
 */
#pragma once
// Application bundles for signature tests: a bundle whose executable is a copy of a given program,
// signed with one of the build's team keys (build/codesign), with a key of an anchor nobody
// trusts, or not at all.
#include "platform/codesign/CodeSigning.h"
#include "platform/plist/Plist.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::testing {

enum class Signer { development, foreign, unknownAnchor, none };

struct BundleSpec {
    std::string identifier = "com.ovrin.TestPeer";
    std::string executable = "TestPeer";
    std::filesystem::path program;          // copied as the executable; empty: a few bytes
    std::vector<std::string> peerArguments; // Contents/Resources/wyrlo-peer.args
    std::vector<std::string> schemes;       // CFBundleURLTypes
    std::optional<platform::PlistValue> connectionVersion; // WyrloConnectionVersion
    Signer signer = Signer::development;
    std::optional<std::string> signAs; // a signing identifier other than CFBundleIdentifier
};

// Without the variable the path is relative, so it depends on the directory the test is started
// from.
inline std::filesystem::path buildDir()
{
    const char* dir = std::getenv("TARNWICK_BUILD_DIR");
    return dir ? dir : "build";
}

inline std::filesystem::path libexecProgram(const std::string& name)
{
    const char* dir = std::getenv("TARNWICK_LIBEXEC");
    return std::filesystem::path(dir ? dir : (buildDir() / "libexec").string()) / name;
}

struct TeamSigner {
    platform::codesign::SigningKey key;
    platform::codesign::TeamCertificate certificate;
};

inline TeamSigner loadSigner(Signer signer)
{
    using namespace platform::codesign;
    // The certificate names the build's own team, but its anchor is generated here and kept
    // nowhere. Each call makes new keys, so two bundles signed this way don't share one.
    if (signer == Signer::unknownAnchor) {
        auto anchor = SigningKey::generate().value();
        auto key = SigningKey::generate().value();
        return {key, TeamCertificate::issue(anchor, std::string(buildTeamIdentifier()), key.publicKey())};
    }
    // Every signer other than foreign reads the development files here, `none` included; signWith
    // returns before it would ask for that one.
    const std::string name = signer == Signer::foreign ? "foreign" : "development";
    auto key = SigningKey::readPEM(buildDir() / "codesign" / (name + ".key.pem"));
    std::ifstream in(buildDir() / "codesign" / (name + ".certificate.json"));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto certificate = TeamCertificate::decode(text);
    if (!key || !certificate)
        throw std::runtime_error("the build's team keys are missing (build/codesign)");
    return {*key, *certificate};
}

inline std::string teamOf(Signer signer)
{
    return loadSigner(signer).certificate.team;
}

inline void writeText(const std::filesystem::path& file, const std::string& text)
{
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::trunc | std::ios::binary) << text;
}

inline void signWith(const std::filesystem::path& bundle, Signer signer, std::optional<std::string> identifier = {})
{
    if (signer == Signer::none)
        return;
    auto s = loadSigner(signer);
    auto result = platform::codesign::signBundle(bundle, s.key, s.certificate, identifier);
    if (!result)
        throw std::runtime_error("signing failed: " + result.error().reason);
}

// Makes (or replaces) the bundle at `path` and signs it as `spec` describes.
inline std::filesystem::path makeBundle(const std::filesystem::path& path, const BundleSpec& spec)
{
    namespace fs = std::filesystem;
    // Nothing of an earlier bundle survives, and a program still running from the old executable
    // keeps its own file while a new one is created.
    fs::remove_all(path);
    fs::create_directories(path / "Contents/MacOS");
    fs::create_directories(path / "Contents/Resources");
    platform::PlistDictionary info{{"CFBundleIdentifier", spec.identifier},
                                   {"CFBundleExecutable", spec.executable},
                                   {"CFBundleName", path.stem().string()}};
    // All schemes go into a single URL type: {"a", "b"} gives one dictionary whose
    // CFBundleURLSchemes is [a, b].
    if (!spec.schemes.empty()) {
        platform::PlistArray schemes;
        for (const auto& s : spec.schemes)
            schemes.emplace_back(s);
        info["CFBundleURLTypes"] =
            platform::PlistArray{platform::PlistDictionary{{"CFBundleURLSchemes", std::move(schemes)}}};
    }
    if (spec.connectionVersion)
        info["WyrloConnectionVersion"] = *spec.connectionVersion;
    writeText(path / "Contents/Info.plist", platform::Plist::toXML(platform::PlistValue(info)));
    const fs::path executable = path / "Contents/MacOS" / spec.executable;
    if (spec.program.empty())
        writeText(executable, "#!/bin/sh\nexit 0\n");
    else
        fs::copy_file(spec.program, executable, fs::copy_options::overwrite_existing);
    // A file made by writeText isn't executable, and a copied one has the permissions of its
    // source, so the owner's rights are added in both cases.
    fs::permissions(executable, fs::perms::owner_all, fs::perm_options::add);
    // One argument per line, so an argument can't contain a line break.
    if (!spec.peerArguments.empty()) {
        std::string lines;
        for (const auto& a : spec.peerArguments)
            lines += a + "\n";
        writeText(path / "Contents/Resources/wyrlo-peer.args", lines);
    }
    // Signing comes last, when every file has its final contents; a file written afterwards would
    // be unknown to the signature.
    signWith(path, spec.signer, spec.signAs);
    return path;
}

} // namespace tarnwick::testing
