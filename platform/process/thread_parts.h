#pragma once
// The parts of one short step run side by side, each on a thread of its own, and all over
// before the step goes on. Work that outlives its call and posts its end back runs on a
// WorkerThread instead; a thread that lives as long as its owner, on a LongThread.
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace platform::process {

// part(0) .. part(count - 1), each started on a thread of its own when this is made, and waited
// for by join() or when this goes. The parts share what their maker holds: it must outlive them.
// When not every thread can be had, the parts already started are waited for and the failure
// (std::system_error) is thrown.
class ThreadParts {
public:
    using Part = std::function<void(std::size_t part)>;

    ThreadParts(std::size_t count, Part part);
    ~ThreadParts();
    ThreadParts(const ThreadParts&) = delete;
    ThreadParts& operator=(const ThreadParts&) = delete;

    // Waits for every part; once over, at once.
    void join();
    std::size_t count() const { return threads_.size(); }

private:
    Part part_;
    std::vector<std::thread> threads_;
};

// Runs part(0) .. part(count - 1) side by side: part 0 on the calling thread, which would only
// wait otherwise, and the rest each on a thread of its own; returns once all are over.
void onThreads(std::size_t count, const ThreadParts::Part& part);

// A value worked out on a thread of its own while the caller goes on with the same step.
// get() waits for it and hands it over, or throws what the work threw; one left untaken is
// waited for when this goes or is given another. Made empty, it is not valid() until given work.
template <typename T>
class Beside {
public:
    Beside() = default;
    // `work` may be one that can only be moved (it may take what it lets go of with it).
    template <typename Work>
    explicit Beside(Work work);

    bool valid() const { return state_ != nullptr; }
    void wait() {
        if (state_) state_->thread->join();
    }
    // Once only: it is no longer valid() after.
    T get();

private:
    using Held = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    struct State {
        std::optional<Held> value;
        std::exception_ptr failed;
        // Last: it goes first, waiting for the work before what the work fills goes.
        std::optional<ThreadParts> thread;
    };
    std::unique_ptr<State> state_;
};

template <typename T>
template <typename Work>
Beside<T>::Beside(Work work) : state_(std::make_unique<State>()) {
    State& s = *state_;
    // Shared, so that the part holding it can be copied whatever the work holds.
    auto held = std::make_shared<Work>(std::move(work));
    s.thread.emplace(1, [&s, held](std::size_t) mutable {
        try {
            if constexpr (std::is_void_v<T>) {
                (*held)();
                s.value.emplace();
            } else {
                s.value.emplace((*held)());
            }
        } catch (...) {
            s.failed = std::current_exception();
        }
        // What the work holds goes on its thread, as it ends, not with its taker.
        held.reset();
    });
}

template <typename T>
T Beside<T>::get() {
    wait();
    const std::unique_ptr<State> s = std::move(state_);
    if (s->failed) std::rethrow_exception(s->failed);
    if constexpr (!std::is_void_v<T>) return std::move(*s->value);
}

}  // namespace platform::process
