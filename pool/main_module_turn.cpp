#include "pool/main_module_turn.h"

#include "pool/worker.h"

namespace tandrel {

void AwaitMainModuleTurn() {
    Worker* zero = workers[0];
    if (zero == nullptr || !zero->channel.Started() || !zero->channel.Running()) return;
    ThreadChannel* channel = &zero->channel;
    WaitAnyReply(&channel, 1, INFINITE);
}

}  // namespace tandrel
