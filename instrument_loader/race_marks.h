// Happens-before marks for valgrind's race checkers (DRD and helgrind). They follow the pthread
// primitives but not the loader's own atomic hand-overs (the load lock, a request record lent to
// the panel side), so each hand-over says so: a mark "before" where a thread lets go of the word,
// a mark "after" where another takes it. Outside valgrind, or where its headers are missing (the
// Windows build), the marks are empty.
#pragma once

#if defined(__has_include)
#if __has_include(<valgrind/drd.h>)
// drd.h's marks use the request codes that helgrind shares, so one mark serves both checkers.
#include <valgrind/drd.h>
#define ZQ_HAPPENS_BEFORE(address) ANNOTATE_HAPPENS_BEFORE(address)
#define ZQ_HAPPENS_AFTER(address) ANNOTATE_HAPPENS_AFTER(address)
#endif
#endif

#ifndef ZQ_HAPPENS_BEFORE
#define ZQ_HAPPENS_BEFORE(address) static_cast<void>(address)
#define ZQ_HAPPENS_AFTER(address) static_cast<void>(address)
#endif
