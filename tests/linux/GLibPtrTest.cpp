/*
 * Checks the owners of GLib references and signal handlers by counting. GObjectPtr is tested
 * through reference counts and finalizations, SignalConnection and SignalGroup through how often
 * their handlers run. A GSimpleAction serves as the object: activating it emits "activate", and
 * switching it on or off emits "notify::enabled". Counted does not drop the action's reference
 * itself, so each test either adopts it into a holder or unrefs it by hand.
 */
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include "ports/linux/GLibPtr.h"

namespace tavrin {

using namespace tavrin::linux;

namespace {

// An object with a signal of its own ("activate") that counts its finalizations.
struct Counted {
    // The caller owns the one reference g_simple_action_new returns. The weak reference stores the
    // address of finalized, so a Counted must stay in place and outlive its action.
    Counted() : action(g_simple_action_new("a", nullptr)) {
        g_object_weak_ref(
            G_OBJECT(action), [](gpointer data, GObject*) { ++*static_cast<int*>(data); },
            &finalized);
    }
    // GSimpleAction emits nothing while it is disabled, so tests enable an action before
    // activating it to prove that a handler is gone.
    void activate() const { g_action_activate(G_ACTION(action), nullptr); }

    GSimpleAction* action;
    int finalized = 0;
};

using Activate = void(GSimpleAction*, GVariant*);

TEST(GObjectPtr, DropsEachReferenceExactlyOnceThroughMovesAndResets) {
    Counted first, second;
    {
        // adopt takes over the existing reference and retain adds one, which makes 2. The move
        // below passes a reference on without changing the count.
        auto owner = GObjectPtr<GSimpleAction>::adopt(first.action);
        auto retained = GObjectPtr<GSimpleAction>::retain(first.action);
        EXPECT_EQ(G_OBJECT(first.action)->ref_count, 2u);
        GObjectPtr<GSimpleAction> moved(std::move(retained));
        EXPECT_FALSE(retained);
        retained = GObjectPtr<GSimpleAction>::adopt(second.action);
        // Assigning over a holder drops what it held, once.
        retained = std::move(moved);
        EXPECT_EQ(second.finalized, 1);
        EXPECT_EQ(G_OBJECT(first.action)->ref_count, 2u);
        retained.reset();
        // retained gave up its reference, leaving owner's; the end of the block drops that one and
        // finalizes the action.
        EXPECT_EQ(G_OBJECT(first.action)->ref_count, 1u);
        EXPECT_EQ(first.finalized, 0);
    }
    EXPECT_EQ(first.finalized, 1);
    EXPECT_EQ(second.finalized, 1);
}

TEST(GObjectPtr, SinksAFloatingReferenceAndReleasesToTheCaller) {
    // A new GInitiallyUnowned has one floating reference. Sinking turns that one into an owned
    // reference instead of adding another, so the count stays 1.
    GInitiallyUnowned* floating =
        G_INITIALLY_UNOWNED(g_object_new(G_TYPE_INITIALLY_UNOWNED, nullptr));
    auto held = GObjectPtr<GInitiallyUnowned>::sink(floating);
    EXPECT_FALSE(g_object_is_floating(held.get()));
    EXPECT_EQ(G_OBJECT(held.get())->ref_count, 1u);
    // The holder gives its reference away without dropping it, so it has to be unreferenced by
    // hand below.
    GInitiallyUnowned* released = held.release();
    EXPECT_FALSE(held);
    EXPECT_EQ(G_OBJECT(released)->ref_count, 1u);
    g_object_unref(released);
}

// Every way a connection can end stops its handler, and the object's other handlers stay.
TEST(SignalConnection, EndsWhenDestroyedAssignedOverOrDisconnected) {
    auto owner = std::make_shared<int>();
    struct Case {
        const char* name;
        void (*end)(SignalConnection&);
    };
    // Each case leaves the passed connection unconnected. The first moves it into a local that
    // dies at once, so the handler ends with the local and the argument is left empty.
    const Case cases[] = {
        {"destroyed", [](SignalConnection& c) { SignalConnection gone(std::move(c)); }},
        {"assigned over", [](SignalConnection& c) { c = SignalConnection(); }},
        {"disconnected", [](SignalConnection& c) { c.disconnect(); }},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        Counted object;
        int ended = 0, kept = 0;
        // A handler may leave out the sender, as here, or take the signal's full argument list, as
        // the next one does.
        auto connection = connectSignal<Activate>(object.action, "activate", owner,
                                                  [&ended](GVariant*) { ++ended; });
        auto other = connectSignal<Activate>(object.action, "activate", owner,
                                             [&kept](GSimpleAction*, GVariant*) { ++kept; });
        object.activate();
        test.end(connection);
        EXPECT_FALSE(connection.connected());
        object.activate();
        EXPECT_EQ(ended, 1);
        // The second handler saw both activations, the ended one just the first.
        EXPECT_EQ(kept, 2);
        EXPECT_TRUE(other.connected());
        g_object_unref(object.action);
        // Finalized by that single unref although other is still connected, so a connection holds
        // no reference to its object.
        EXPECT_EQ(object.finalized, 1);
    }
}

TEST(SignalConnection, NeverKeepsItsObjectAndOutlivesItHarmlessly) {
    auto owner = std::make_shared<int>();
    Counted object;
    auto connection = connectSignal<Activate>(object.action, "activate", owner, [](GVariant*) {});
    SignalConnection moved = std::move(connection);
    g_object_unref(object.action);
    EXPECT_EQ(object.finalized, 1);
    // The object's end alone makes the connection report false; the disconnect that follows has
    // nothing left to remove.
    EXPECT_FALSE(moved.connected());
    moved.disconnect();
}

TEST(SignalConnection, AHandlerNeverRunsOnceItsOwnerIsGone) {
    Counted object;
    int calls = 0;
    auto owner = std::make_shared<int>();
    auto connection =
        connectSignal<Activate>(object.action, "activate", owner, [&calls](GVariant*) { ++calls; });
    object.activate();
    // Drops the last strong reference, so connectSignal must not have kept the owner alive.
    owner.reset();
    // The connection and the object both live on; the handler does not reach its owner.
    object.activate();
    EXPECT_EQ(calls, 1);
    // The owner's end silences the handler but does not remove it from the object.
    EXPECT_TRUE(connection.connected());
    g_object_unref(object.action);
}

TEST(SignalGroup, RetargetMovesEveryHandlerAndTheOldObjectNoLongerCalls) {
    auto owner = std::make_shared<int>();
    Counted first, second;
    int activated = 0, enabled = 0;
    SignalGroup group;
    // The group has no target yet; the declaration is remembered and connected by the retarget
    // below.
    group.connect<Activate>("activate", owner, [&activated](GVariant*) { ++activated; });
    group.retarget(first.action);
    // Declared after the group has a target: on that target at once.
    group.connect<void(GSimpleAction*, GParamSpec*)>("notify::enabled", owner,
                                                     [&enabled](GParamSpec*) { ++enabled; });
    first.activate();
    // The property notifies on a change only. An action starts enabled, so switching it off gives
    // one notification.
    g_simple_action_set_enabled(first.action, FALSE);
    EXPECT_EQ(activated, 1);
    EXPECT_EQ(enabled, 1);

    group.retarget(second.action);
    // Enabled again first: still disabled, the action would emit no "activate" and the check would
    // prove nothing.
    g_simple_action_set_enabled(first.action, TRUE);
    first.activate();
    EXPECT_EQ(activated, 1);
    EXPECT_EQ(enabled, 1);
    // Once on each handler, also when told the same target again.
    group.retarget(second.action);
    // Activated before it is disabled, for the same reason. Each counter goes from 1 to 2;
    // handlers connected twice would give 3.
    second.activate();
    g_simple_action_set_enabled(second.action, FALSE);
    EXPECT_EQ(activated, 2);
    EXPECT_EQ(enabled, 2);
    EXPECT_TRUE(group.targets(second.action));

    // A null target detaches the handlers and leaves the group with no object.
    group.retarget(nullptr);
    g_simple_action_set_enabled(second.action, TRUE);
    second.activate();
    EXPECT_EQ(activated, 2);
    EXPECT_EQ(enabled, 2);
    g_object_unref(first.action);
    g_object_unref(second.action);
    EXPECT_EQ(first.finalized + second.finalized, 2);
}

}  // namespace
}  // namespace tavrin
