// Work beside the event loop: a failure of the step or of a turn reaches the caller once the
// step has ended, never std::terminate; a value is freed in place when no thread can be had.
#include "app/shared/beside_event_loop.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace sv {
namespace {

// Makes every thread started without attributes ask for a stack no machine can give, so that
// starting one fails, until it goes out of scope.
class NoThreadsToBeHad
{
public:
    NoThreadsToBeHad()
    {
        ok_ = pthread_getattr_default_np(&saved_) == 0;
        pthread_attr_t huge;
        pthread_attr_init(&huge);
        ok_ = ok_ && pthread_attr_setstacksize(&huge, std::size_t{1} << 50) == 0 &&
              pthread_setattr_default_np(&huge) == 0;
        pthread_attr_destroy(&huge);
    }
    ~NoThreadsToBeHad()
    {
        pthread_setattr_default_np(&saved_);
        pthread_attr_destroy(&saved_);
    }
    bool ok() const { return ok_; }

private:
    pthread_attr_t saved_{};
    bool ok_ = false;
};

// Sets its flag when freed.
struct Freed
{
    explicit Freed(std::atomic<bool>& flag) : flag(flag) {}
    ~Freed() { flag = true; }
    std::atomic<bool>& flag;
};

TEST(BesideEventLoop, AFailedTurnReachesTheCallerOnceTheStepHasEnded)
{
    std::atomic<bool> turned{false};
    std::atomic<bool> stepEnded{false};
    int turns = 0;
    const auto step = [&] {
        // Ends only once a turn has run (and failed): the step outlives the failure.
        while (!turned)
            std::this_thread::yield();
        stepEnded = true;
    };
    const auto turn = [&] {
        ++turns;
        turned = true;
        throw std::runtime_error("a turn failed");
    };
    try {
        RunBesideEventLoop(step, turn);
        FAIL() << "the turn's failure was lost";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "a turn failed");
    }
    EXPECT_TRUE(stepEnded);
    EXPECT_EQ(turns, 1); // no turn after the failed one
}

TEST(BesideEventLoop, AFailedStepReachesTheCaller)
{
    EXPECT_THROW(RunBesideEventLoop([] { throw std::logic_error("the step failed"); }, [] {}),
                 std::logic_error);
}

TEST(BesideEventLoop, AValueIsFreedInPlaceWhenNoThreadCanBeStarted)
{
    std::atomic<bool> freed{false};
    auto value = std::make_unique<Freed>(freed);
    {
        NoThreadsToBeHad noThreads;
        ASSERT_TRUE(noThreads.ok());
        EXPECT_NO_THROW(FreeOnAThreadOfItsOwn(std::move(value)));
    }
    EXPECT_TRUE(freed);
}

} // namespace
} // namespace sv
