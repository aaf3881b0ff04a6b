#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace tavrin {

// A call of function, the fixed text of a script that is one function expression, with
// arguments that are already script text: integers, booleans, and JSON made by the JSON library.
// Never page-supplied text.
inline std::string scriptCall(std::string_view function,
                              std::initializer_list<std::string> arguments) {
    while (!function.empty() && (function.back() == '\n' || function.back() == ' '))
        function.remove_suffix(1);
    std::string call(function);
    call += '(';
    bool first = true;
    for (const auto& argument : arguments) {
        if (!std::exchange(first, false))
            call += ',';
        call += argument;
    }
    call += ");";
    return call;
}

}  // namespace tavrin
