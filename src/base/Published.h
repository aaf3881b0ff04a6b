#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace tavrin {

// Ends an observation when destroyed.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    Subscription(Subscription&&) noexcept = default;
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
            reset();
            cancel_ = std::move(other.cancel_);
            other.cancel_ = nullptr;
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { reset(); }

    void reset() {
        if (auto cancel = std::exchange(cancel_, nullptr))
            cancel();
    }

private:
    std::function<void()> cancel_;
};

// An observable value. Every assignment notifies, also when the new value equals the old one:
// observers treat an assignment as an event, not only as a change.
template <typename T>
class Published {
public:
    using Observer = std::function<void(const T&)>;

    Published() = default;
    explicit Published(T initial) : value_(std::move(initial)) {}
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    const T& get() const { return value_; }
    const T& operator*() const { return value_; }
    const T* operator->() const { return &value_; }

    void set(T value) {
        value_ = std::move(value);
        notify();
    }
    Published& operator=(T value) {
        set(std::move(value));
        return *this;
    }

    // The observer is not called with the current value, only with later assignments.
    [[nodiscard]] Subscription subscribe(Observer observer) {
        auto entry = std::make_shared<Entry>(Entry{std::move(observer), true});
        observers_->push_back(entry);
        std::weak_ptr<std::vector<std::shared_ptr<Entry>>> weakList = observers_;
        std::weak_ptr<Entry> weakEntry = entry;
        return Subscription([weakList, weakEntry] {
            auto list = weakList.lock();
            auto target = weakEntry.lock();
            if (!list || !target)
                return;
            target->active = false;
            std::erase(*list, target);
        });
    }

    std::size_t observerCount() const { return observers_->size(); }

private:
    struct Entry {
        Observer observer;
        bool active;
    };

    void notify() {
        // Observers may subscribe or unsubscribe while being notified: walk a copy, and skip
        // entries cancelled during this round.
        const auto round = *observers_;
        for (const auto& entry : round) {
            if (entry->active)
                entry->observer(value_);
        }
    }

    T value_{};
    std::shared_ptr<std::vector<std::shared_ptr<Entry>>> observers_ =
        std::make_shared<std::vector<std::shared_ptr<Entry>>>();
};

// Observations declared once and moved together from one object to another, for an observer that
// follows whichever object is current (the active session): retarget is the only call when it
// changes. The target is known by its address and reached only to subscribe; whoever retargets
// says when it has changed.
template <typename Target>
class SubscriptionGroup {
public:
    using Subscribe = std::function<Subscription(Target&)>;

    SubscriptionGroup() = default;
    SubscriptionGroup(const SubscriptionGroup&) = delete;
    SubscriptionGroup& operator=(const SubscriptionGroup&) = delete;

    // Declares an observation; it is made on the current target at once.
    void add(Subscribe subscribe) {
        subscribes_.push_back(std::move(subscribe));
        if (target_)
            subscriptions_.push_back(subscribes_.back()(*target_));
    }
    // Declares observer on each of the target's values.
    template <typename Observer, typename... Values>
    void observe(const Observer& observer, Published<Values> Target::*... values) {
        (add([observer, values](Target& target) { return (target.*values).subscribe(observer); }),
         ...);
    }

    // Ends the observations of the current target and makes them on target (null: on none).
    // Nothing changes when target is the current one.
    void retarget(Target* target) {
        if (target == target_)
            return;
        subscriptions_.clear();
        target_ = target;
        if (!target)
            return;
        for (const auto& subscribe : subscribes_)
            subscriptions_.push_back(subscribe(*target));
    }

private:
    std::vector<Subscribe> subscribes_;
    std::vector<Subscription> subscriptions_;
    Target* target_ = nullptr;
};

}  // namespace tavrin
