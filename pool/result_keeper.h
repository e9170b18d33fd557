#pragma once
// The schedule above the pool keeps results and may have work in flight; the
// pool's update and exit must first have it settle, without knowing how.
namespace tandrel {

class ResultKeeper {
public:
    // Host thread, outside proc. Afterwards no worker but worker 0 is busy,
    // and nothing computed before is ever served.
    virtual void SettleForUpdate() = 0;
    // As above, and nothing is handed out any more: the pool is going away.
    virtual void SettleForExit() = 0;
    // Host thread, as a proc call returns, outside proc: a worker busy past
    // the call could not be kept loaded by a reference. Afterwards no worker
    // but worker 0 is busy.
    virtual void SettleUncovered() = 0;

protected:
    ~ResultKeeper() = default;
};

// Host thread: the schedule in use, set before the first frame.
void SetResultKeeper(ResultKeeper* keeper);

}  // namespace tandrel
