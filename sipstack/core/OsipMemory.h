#pragma once
// Memory of libosip2's large blocks: transaction records (the SRV result table alone is over 10 KB) and the buffer
// each message is printed into (8000 bytes whatever the message). Several of each come and go in every call; a few
// freed ones are kept and handed out again rather than returned to malloc, where every request that large also
// sorts its lists of small free blocks.

namespace sipua {

// Routes libosip2's allocations through the keeper; once per process, before the first transaction.
void keepLargeOsipBlocks();

}  // namespace sipua
