// While a NoThreadCanStart lives, no new thread of the process can start: the default stack
// every new thread asks for is larger than any address space, so the system refuses it as it
// does when its limits are reached. The previous default comes back when the holder goes.
#pragma once

#include <pthread.h>

#include <cstdint>

namespace sv::test {

class NoThreadCanStart
{
public:
    NoThreadCanStart()
    {
        saved_ = pthread_getattr_default_np(&previous_) == 0;
        pthread_attr_t huge;
        pthread_attr_init(&huge);
        pthread_attr_setstacksize(&huge, SIZE_MAX / 4);
        pthread_setattr_default_np(&huge);
        pthread_attr_destroy(&huge);
    }
    ~NoThreadCanStart()
    {
        if (!saved_) return;
        pthread_setattr_default_np(&previous_);
        pthread_attr_destroy(&previous_);
    }
    NoThreadCanStart(const NoThreadCanStart&) = delete;
    NoThreadCanStart& operator=(const NoThreadCanStart&) = delete;

private:
    pthread_attr_t previous_;
    bool saved_ = false;
};

} // namespace sv::test
