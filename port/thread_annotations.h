// Clang thread-safety annotations; empty for other compilers.
#ifndef PORT_THREAD_ANNOTATIONS_H_
#define PORT_THREAD_ANNOTATIONS_H_

#if defined(__clang__)
#define PORT_TSA(x) __attribute__((x))
#else
#define PORT_TSA(x)
#endif

#define CAPABILITY(x) PORT_TSA(capability(x))
#define GUARDED_BY(x) PORT_TSA(guarded_by(x))
#define REQUIRES(...) PORT_TSA(requires_capability(__VA_ARGS__))
// With no argument the capability is the object itself: Lock::Enter, marked ACQUIRE(), tells Clang
// that the caller holds that Lock until a function marked RELEASE(), such as Leave.
#define ACQUIRE(...) PORT_TSA(acquire_capability(__VA_ARGS__))
#define RELEASE(...) PORT_TSA(release_capability(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS PORT_TSA(no_thread_safety_analysis)

#endif  // PORT_THREAD_ANNOTATIONS_H_
