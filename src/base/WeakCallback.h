#pragma once

#include <memory>
#include <utility>

namespace tavrin {

// Wraps deferred work so that it holds its owner weakly and does nothing once the owner is
// gone. The callable receives the owner as its first argument:
//
//     loop.post(weakCallback(weak_from_this(), [](ApiService& self) { ... }));
template <typename Owner, typename Function>
auto weakCallback(std::weak_ptr<Owner> owner, Function function) {
    return [owner = std::move(owner), function = std::move(function)](auto&&... args) mutable {
        if (auto strong = owner.lock())
            function(*strong, std::forward<decltype(args)>(args)...);
    };
}

template <typename Owner, typename Function>
auto weakCallback(const std::shared_ptr<Owner>& owner, Function function) {
    return weakCallback(std::weak_ptr<Owner>(owner), std::move(function));
}

}  // namespace tavrin
