#include <gtest/gtest.h>

#include "gobject.h"

namespace {

using shell::gtk::SourceId;

// A timeout that counts its runs; it ends itself after `runs_left` of them, forgetting its id
// first as the backend's callbacks do.
struct Counter {
    SourceId* owner = nullptr;
    int runs = 0;
    int runs_left = 1;
};

gboolean count(gpointer data) {
    auto& counter = *static_cast<Counter*>(data);
    ++counter.runs;
    if (--counter.runs_left > 0) return G_SOURCE_CONTINUE;
    if (counter.owner) counter.owner->release();
    return G_SOURCE_REMOVE;
}

guint start(Counter& counter) { return g_timeout_add(0, count, &counter); }

// Runs what the default main context has ready, a few rounds.
void run_ready() {
    for (int round = 0; round < 20; ++round) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        g_usleep(1000);
    }
}

class SourceIdTest : public ::testing::Test {
protected:
    // Removing an id that is gone already is a critical of GLib's; here it ends the test.
    void SetUp() override { previous_ = g_log_set_always_fatal(GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)); }
    void TearDown() override {
        run_ready();
        g_log_set_always_fatal(previous_);
    }

private:
    GLogLevelFlags previous_{};
};

TEST_F(SourceIdTest, ResetAndDestructionRemoveThePendingSource) {
    Counter reset_counter, destroyed_counter;
    SourceId reset_id(start(reset_counter));
    {
        SourceId destroyed_id(start(destroyed_counter));
        EXPECT_TRUE(destroyed_id);
    }
    reset_id.reset();
    EXPECT_FALSE(reset_id);
    EXPECT_EQ(reset_id.get(), 0u);
    run_ready();
    EXPECT_EQ(reset_counter.runs, 0);
    EXPECT_EQ(destroyed_counter.runs, 0);
}

TEST_F(SourceIdTest, ResetWithANewIdRemovesTheOldOneAndKeepsTheNew) {
    Counter old_counter, new_counter;
    SourceId id(start(old_counter));
    new_counter.owner = &id;
    id.reset(start(new_counter));
    run_ready();
    EXPECT_EQ(old_counter.runs, 0);
    EXPECT_EQ(new_counter.runs, 1);
    EXPECT_FALSE(id);  // the source ended itself and the owner forgot it
}

TEST_F(SourceIdTest, ASourceThatEndsItselfIsNotRemovedAgain) {
    Counter counter{.runs_left = 3};
    {
        SourceId id(start(counter));
        counter.owner = &id;
        run_ready();
        EXPECT_EQ(counter.runs, 3);
        EXPECT_FALSE(id);
        id.reset();  // nothing to remove: a stale id would be a critical
    }
}

TEST_F(SourceIdTest, MovingHandsTheSourceOver) {
    Counter moved_counter, replaced_counter;
    SourceId first(start(moved_counter));
    const guint id = first.get();
    SourceId second(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_EQ(second.get(), id);

    // Assignment removes what the target held and takes the other's source.
    SourceId third(start(replaced_counter));
    third = std::move(second);
    EXPECT_FALSE(second);
    EXPECT_EQ(third.get(), id);
    first.reset();  // an emptied owner removes nothing
    run_ready();
    EXPECT_EQ(replaced_counter.runs, 0);
    EXPECT_EQ(moved_counter.runs, 1);
    third.release();  // it ended itself without an owner to tell
}

TEST_F(SourceIdTest, ReleaseLeavesTheSourceRunning) {
    Counter counter;
    SourceId id(start(counter));
    const guint released = id.release();
    EXPECT_NE(released, 0u);
    EXPECT_FALSE(id);
    run_ready();
    EXPECT_EQ(counter.runs, 1);
}

}  // namespace
