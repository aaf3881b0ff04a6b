#pragma once

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <utility>

namespace tavrin {

// What happens when a Once is answered twice or dropped unanswered. Debug builds abort by default;
// tests install a recorder. A process-wide hook on purpose: misuse is a programming error anywhere.
struct OnceViolations {
    enum class Kind { answeredTwice, neverAnswered };
    static std::function<void(Kind, const char* what)>& handler() {
        static std::function<void(Kind, const char*)> current = [](Kind kind, const char* what) {
#ifndef NDEBUG
            std::fprintf(stderr, "%s %s\n", what,
                         kind == Kind::answeredTwice ? "was answered twice" : "was never answered");
            std::abort();
#else
            (void)kind;
            (void)what;
#endif
        };
        return current;
    }
};

// A decision or completion that must be answered exactly once. Copies share one answer: the first
// call answers, a second is a violation, and dropping the last copy unanswered is a violation too
// (release builds then answer with the fallback, so the engine is never left waiting).
template <typename... Args>
class Once {
public:
    Once() = default;
    Once(const char* what, std::function<void(Args...)> answer, std::function<void()> fallback = {})
        : state_(std::make_shared<State>(what, std::move(answer), std::move(fallback))) {}

    void operator()(Args... args) const {
        if (!state_)
            return;
        if (state_->answered) {
            OnceViolations::handler()(OnceViolations::Kind::answeredTwice, state_->what);
            return;
        }
        state_->answered = true;
        auto answer = std::move(state_->answer);
        if (answer)
            answer(std::forward<Args>(args)...);
    }
    bool answered() const { return state_ && state_->answered; }

private:
    struct State {
        State(const char* name, std::function<void(Args...)> reply, std::function<void()> otherwise)
            : what(name), answer(std::move(reply)), fallback(std::move(otherwise)) {}
        ~State() {
            if (answered)
                return;
            OnceViolations::handler()(OnceViolations::Kind::neverAnswered, what);
            if (fallback)
                fallback();
        }
        const char* what;
        std::function<void(Args...)> answer;
        std::function<void()> fallback;
        bool answered = false;
    };
    std::shared_ptr<State> state_;
};

}  // namespace tavrin
