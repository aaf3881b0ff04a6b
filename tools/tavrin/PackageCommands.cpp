/*
 * Routes the package command to the Debian or Flatpak packager by its first argument and passes on
 * the rest. No argument gives an empty kind, which ends in the usage failure.
 */
#include "tools/tavrin/Commands.h"

namespace tavrin::tool {

int packageDeb(Arguments arguments);
int packageFlatpak(Arguments arguments);

int packageCommand(Arguments arguments) {
    auto kind = arguments.empty() ? std::string_view() : arguments[0];
    auto rest = arguments.subspan(arguments.empty() ? 0 : 1);
    if (kind == "deb")
        return packageDeb(rest);
    if (kind == "flatpak")
        return packageFlatpak(rest);
    throw Failure{"usage: tavrin package deb|flatpak BUNDLE --out DIR ..."};
}

}  // namespace tavrin::tool
