/*
 * Makes application ids out of a site's host and name, and checks the form of ids. makeAppId
 * reduces the host to its registrable domain, reverses the labels, adds the camelCase name and
 * passes the result to appIdFaults, so a made id obeys the same rules as any id given to that
 * check. appIdFaults collects faults and returns them, while makeAppId throws Failure and reports
 * just the first.
 */
#include "tools/tavrin/AppId.h"

#include <arpa/inet.h>
#include <libpsl.h>

#include <algorithm>
#include <cctype>

#include "src/base/Text.h"
#include "tools/tavrin/Commands.h"

namespace tavrin::tool {
namespace {

bool isAsciiAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The public suffix list: the system's copy when it is newer than the one built into libpsl.
const psl_ctx_t* suffixList() {
    // Loaded on the first call and kept for the life of the process, so later calls share one
    // list.
    static const psl_ctx_t* list = [] {
        const psl_ctx_t* latest = psl_latest(nullptr);
        return latest ? latest : psl_builtin();
    }();
    return list;
}

bool isIpAddress(const std::string& host) {
    // 16 bytes hold an IPv6 address, the larger of the two kinds.
    unsigned char bytes[16];
    return inet_pton(AF_INET, host.c_str(), bytes) == 1 ||
           inet_pton(AF_INET6, host.c_str(), bytes) == 1;
}

// A domain label as an id component: '-' becomes '_' and a leading digit gets a '_' before it.
std::string component(std::string_view label) {
    std::string result(label);
    std::replace(result.begin(), result.end(), '-', '_');
    // "3-com" becomes "3_com" and then "_3_com", since no part of an id may start with a digit.
    if (!result.empty() && isDigit(result[0]))
        result.insert(result.begin(), '_');
    return result;
}

}  // namespace

std::vector<std::string> appIdFaults(std::string_view id) {
    std::vector<std::string> faults;
    if (id.empty())
        return {"the id is empty"};
    if (id.size() > 255)
        faults.push_back("the id is longer than 255 characters");
    std::vector<std::string_view> parts;
    // Empty parts are kept, so "com..App" gives "com", "" and "App". At least one part is always
    // added, which the uses of parts[0] and parts.back() below rely on.
    for (std::size_t start = 0;;) {
        auto dot = id.find('.', start);
        parts.push_back(id.substr(start, dot == std::string_view::npos ? dot : dot - start));
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    if (parts.size() < 3)
        faults.push_back("the id needs at least three dot-separated parts (com.example.App)");
    // This loop and the two after it stop at the first hit, so each kind of fault is listed once
    // however often it occurs.
    for (auto part : parts) {
        if (part.empty()) {
            faults.push_back("the id has an empty part");
            break;
        }
    }
    for (auto part : parts) {
        if (!part.empty() && isDigit(part[0])) {
            faults.push_back("a part of the id starts with a digit");
            break;
        }
    }
    for (char c : id) {
        if (c != '.' && c != '_' && !isAsciiAlnum(c)) {
            faults.push_back("the id may hold only ASCII letters, digits, '_' and '.'");
            break;
        }
    }
    auto last = asciiLowercased(parts.back());
    if (last == "desktop")
        faults.push_back("the id must not end in .desktop");
    // The first two parts are compared in lower case: "IO.GitHub.App" has three parts and is
    // refused, "io.github.user.App" has four and passes.
    auto first = asciiLowercased(parts[0]) + "." +
                 (parts.size() > 1 ? asciiLowercased(parts[1]) : std::string());
    static const std::vector<std::string> codeHosts = {"io.github", "io.gitlab", "page.codeberg",
                                                       "io.sourceforge", "net.sourceforge"};
    if (parts.size() < 4 && std::find(codeHosts.begin(), codeHosts.end(), first) != codeHosts.end())
        faults.push_back(
            "an id under a code-hosting domain needs the user's name as well "
            "(io.github.USER.App)");
    return faults;
}

std::string camelCase(std::string_view name) {
    std::string result;
    bool startWord = true;
    for (char c : name) {
        if (!isAsciiAlnum(c)) {
            startWord = true;
            continue;
        }
        // Only a word's first character is raised and the rest keep their case: "my iPhone app"
        // gives "MyIPhoneApp".
        result += startWord ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        startWord = false;
    }
    return result;
}

std::string makeAppId(std::string_view hostText, std::string_view name) {
    auto host = asciiLowercased(hostText);
    // A fully qualified host may end in a dot; without this, "localhost." would slip past the
    // comparison below.
    while (!host.empty() && host.back() == '.')
        host.pop_back();
    if (isIpAddress(host))
        throw Failure{"the site's host " + host + " is an IP address: give the id with --id"};
    if (host == "localhost" || host.ends_with(".localhost"))
        throw Failure{"the site's host " + host + " is local: give the id with --id"};
    // The result points into host's own characters, so host must stay unchanged while labels is in
    // use.
    const char* domain = psl_registrable_domain(suffixList(), host.c_str());
    if (!domain || psl_is_public_suffix(suffixList(), domain))
        throw Failure{"the site's host " + host +
                      " has no registrable domain: give the id with --id"};
    std::string reversed;
    std::string_view labels(domain);
    // Labels are taken from the right: "fernwood.co.uk" gives "uk", then "uk.co", then
    // "uk.co.fernwood".
    while (!labels.empty()) {
        auto dot = labels.rfind('.');
        auto label = dot == std::string_view::npos ? labels : labels.substr(dot + 1);
        reversed += (reversed.empty() ? "" : ".") + component(label);
        labels = dot == std::string_view::npos ? std::string_view() : labels.substr(0, dot);
    }
    auto last = camelCase(name);
    if (last.empty())
        throw Failure{"no id can be made from the name \"" + std::string(name) +
                      "\": give the id with --id"};
    if (isDigit(last[0]))
        last.insert(last.begin(), '_');
    auto id = reversed + "." + last;
    // Good parts can still make a bad whole: the name "Desktop" at example.com gives
    // "com.example.Desktop", which ends in a reserved word.
    auto faults = appIdFaults(id);
    if (!faults.empty())
        throw Failure{"the id " + id + " made from the site is not valid (" + faults[0] +
                      "): give the id with --id"};
    return id;
}

}  // namespace tavrin::tool
