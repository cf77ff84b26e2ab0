// The internet suite's own exception classes.
//
// The suite reports failures of its machinery as exceptions carrying the message texts its
// callers and logs know. They derive from std::runtime_error so that any caller can catch them
// together with the rest of the program's errors through std::exception.
#pragma once

#include <stdexcept>
#include <string>

namespace sv {

// Errors of the hidden-window machinery (ids, windows, attach and detach).
class ENetException : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Errors of the window timers and the thread timers.
class ENetTimerException : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A broken internal rule (the suite's assertions); a program error, never a network condition.
class ENetAssertionFailed : public std::logic_error
{
public:
    using std::logic_error::logic_error;
};

// The silent exception: raised to unwind a request on purpose. Handlers drop it without
// reporting or firing any event.
class ENetAbort : public std::runtime_error
{
public:
    ENetAbort() : std::runtime_error("Operation aborted") {}
    using std::runtime_error::runtime_error;
};

} // namespace sv
