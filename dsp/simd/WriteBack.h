#pragma once

namespace dornik
{

/** Runs its action when it goes out of scope: the write-back of state that a run of
    samples copied into locals (so that it stays in registers), declared right after
    the copies, so that no way out of the run can forget it. */
template <typename Action>
class WriteBack
{
public:
    explicit WriteBack (Action a) noexcept : action (a) {}
    ~WriteBack() { action(); }

    WriteBack (const WriteBack&) = delete;
    WriteBack& operator= (const WriteBack&) = delete;

private:
    Action action;
};

} // namespace dornik
