#pragma once

#include <ctime>
#include <map>
#include <optional>
#include <string>

#include "tools/tavrin/Commands.h"

namespace tavrin::tool {

// `tavrin package KIND BUNDLE --out DIR [--NAME VALUE]...`: the bundle, the output folder and the
// named options the kind allows (each at most once).
struct PackageOptions {
    std::string bundle;
    std::string out;
    std::map<std::string, std::string> values;

    static PackageOptions parse(Arguments arguments, const std::string& usage,
                                std::initializer_list<const char*> allowed);
};

// The time every packaged file carries: $SOURCE_DATE_EPOCH when set (so that a rebuild gives the
// same bytes), else now.
std::time_t sourceDateEpoch();

// Moves a finished file into folder (made when missing) under name without a moment where a
// partial file stands there; the final path.
std::string placeOutput(const std::string& file, const std::string& folder,
                        const std::string& name);

}  // namespace tavrin::tool
