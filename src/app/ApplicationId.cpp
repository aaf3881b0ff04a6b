/*
 * Checks an id in one pass, counting its elements and tracking whether the next character starts
 * one.
 */
#include "src/app/ApplicationId.h"

namespace tavrin {

bool applicationIdCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

bool validApplicationId(std::string_view text) {
    // With no dot at either end, an empty element can only appear as two dots in a row, which the
    // loop catches.
    if (text.empty() || text.size() > 255 || text.front() == '.' || text.back() == '.')
        return false;
    int elements = 1;
    bool elementStart = true;
    for (char c : text) {
        if (c == '.') {
            if (elementStart)
                return false;  // ".."
            ++elements;
            elementStart = true;
            continue;
        }
        // A digit is refused only at an element's start: "org.a1" passes, "org.1a" does not.
        if (!applicationIdCharacter(c) || (elementStart && c >= '0' && c <= '9'))
            return false;
        elementStart = false;
    }
    return elements >= 2;
}

}  // namespace tavrin
