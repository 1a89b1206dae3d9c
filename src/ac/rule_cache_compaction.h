// SPDX-License-Identifier: LGPL-2.1-or-later
// A built rule cache moved into fresh storage. A build takes the strings
// and small vectors its cache keeps out of the records it parsed, so they
// lie scattered among the pages of everything the build frees afterwards
// (records, level maps, on every thread that read files), and a page that
// holds one of them stays resident for as long as the rules live. A stash
// copies them to pages outside the allocator and frees them; once the
// allocator has merged and returned its free space (malloc_trim), Restore
// allocates them again one after another on the calling thread, so that
// they fill few pages.
#ifndef ZELK_AC_RULE_CACHE_COMPACTION_H
#define ZELK_AC_RULE_CACHE_COMPACTION_H

#include <cstddef>

namespace zelk {

struct RuleCache;

class RuleCacheStash {
public:
    // Copies every string and vector inside cache's rules, subscribers and
    // refused files to the staging area and frees them, leaving them empty.
    // The vectors of rules and subscribers keep their own blocks (one
    // each), and the patterns and destination index are not touched, nor
    // are the rules' other members. Throws only std::bad_alloc, with the
    // cache untouched.
    explicit RuleCacheStash(RuleCache& cache);
    ~RuleCacheStash();
    RuleCacheStash(const RuleCacheStash&) = delete;
    RuleCacheStash& operator=(const RuleCacheStash&) = delete;

    // Allocates every value again, exactly sized, in the cache's order;
    // cache must be the one stashed, unchanged in between, and Restore is
    // called once. Throws only std::bad_alloc, leaving some values empty:
    // the cache must then be discarded.
    void Restore(RuleCache& cache);

private:
    size_t size_;
    char* data_;  // pages of their own, unmapped when the stash goes
};

}  // namespace zelk

#endif  // ZELK_AC_RULE_CACHE_COMPACTION_H
