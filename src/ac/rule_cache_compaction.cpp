// SPDX-License-Identifier: LGPL-2.1-or-later
#include "ac/rule_cache_compaction.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cstring>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "ac/rule_cache.h"

namespace zelk {
namespace {

// One walk over what a cache keeps in allocations of its own serves the
// three passes (measure, stash, allocate again), so that values are read
// back in the order they were written. Rules and subscribers stay in their
// vectors; what they hold moves. The elements of the vectors inside them
// are made anew, so every member of those must be visited.
static_assert(sizeof(SubscriberObject) == 2 * sizeof(std::string) + 8 &&
                  sizeof(RefusedFile) == 2 * sizeof(std::string),
              "a member added to SubscriberObject or RefusedFile must be visited below");
template <class Pass>
void Visit(Pass& pass, std::string& value) {
    pass.String(value);
}

template <class Pass, class T, class = std::enable_if_t<std::is_trivially_copyable_v<T>>>
void Visit(Pass& pass, T& value) {
    pass.Scalar(value);
}

template <class Pass, class T>
void Visit(Pass& pass, std::vector<T>& values) {
    pass.Vector(values);
}

template <class Pass>
void Visit(Pass& pass, SubscriberObject& object) {
    Visit(pass, object.object);
    Visit(pass, object.operation);
    Visit(pass, object.permission);
}

template <class Pass>
void Visit(Pass& pass, RefusedFile& file) {
    Visit(pass, file.path);
    Visit(pass, file.reason);
}

template <class Pass>
void Visit(Pass& pass, Rule& rule) {
    Visit(pass, rule.name);
    Visit(pass, rule.attrs.dbus_msg_type);
    Visit(pass, rule.attrs.dbus_destination);
    Visit(pass, rule.attrs.dbus_path);
    Visit(pass, rule.attrs.dbus_interface);
    Visit(pass, rule.attrs.dbus_eavesdrop);
    Visit(pass, rule.attrs.dbus_members);
    Visit(pass, rule.mode);
    Visit(pass, rule.subscribers);
    Visit(pass, rule.members_by_name);
    Visit(pass, rule.read_members);
}

template <class Pass>
void Visit(Pass& pass, Subscriber& subscriber) {
    Visit(pass, subscriber.name);
    Visit(pass, subscriber.application_id);
    Visit(pass, subscriber.exes);
    Visit(pass, subscriber.objects);
}

template <class Pass>
void VisitCache(Pass& pass, RuleCache& cache) {
    for (Rule& rule : cache.rules) Visit(pass, rule);
    for (Subscriber& subscriber : cache.subscribers) Visit(pass, subscriber);
    Visit(pass, cache.refused_files);
}

// The bytes the stash takes.
class Measure {
public:
    void String(const std::string& value) { bytes_ += sizeof(size_t) + value.size(); }
    template <class T>
    void Scalar(const T&) {
        bytes_ += sizeof(T);
    }
    template <class T>
    void Vector(std::vector<T>& values) {
        bytes_ += sizeof(size_t);
        for (T& value : values) Visit(*this, value);
    }
    size_t bytes() const { return bytes_; }

private:
    size_t bytes_ = 0;
};

// Writes each value to the stash and frees what it held.
class Stash {
public:
    explicit Stash(char* out) : out_(out) {}
    void String(std::string& value) {
        Put(value.size());
        std::memcpy(out_, value.data(), value.size());
        out_ += value.size();
        std::string().swap(value);
    }
    template <class T>
    void Scalar(const T& value) {
        Put(value);
    }
    template <class T>
    void Vector(std::vector<T>& values) {
        Put(values.size());
        for (T& value : values) Visit(*this, value);
        std::vector<T>().swap(values);
    }

private:
    template <class T>
    void Put(const T& value) {
        std::memcpy(out_, &value, sizeof value);
        out_ += sizeof value;
    }
    char* out_;
};

// Allocates each value again, exactly sized, from the stash.
class Unstash {
public:
    explicit Unstash(const char* in) : in_(in) {}
    void String(std::string& value) {
        const auto size = Get<size_t>();
        // Constructed at its size: assigning to the emptied string would
        // grow it by the string's own rule, to at least twice its room.
        value = std::string(in_, size);
        in_ += size;
    }
    template <class T>
    void Scalar(T& value) {
        value = Get<T>();
    }
    template <class T>
    void Vector(std::vector<T>& values) {
        const auto size = Get<size_t>();
        values.reserve(size);
        for (size_t i = 0; i < size; ++i) Visit(*this, values.emplace_back());
    }

private:
    template <class T>
    T Get() {
        T value;
        std::memcpy(&value, in_, sizeof value);
        in_ += sizeof value;
        return value;
    }
    const char* in_;
};

}  // namespace

RuleCacheStash::RuleCacheStash(RuleCache& cache) {
    Measure measure;
    VisitCache(measure, cache);
    size_ = measure.bytes() == 0 ? 1 : measure.bytes();
    // Outside the allocator, so that these pages go back to the system as
    // soon as the stash is done with, and leave no hole in any arena.
    void* data = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<char*>(data);
    Stash out(data_);
    VisitCache(out, cache);
}

RuleCacheStash::~RuleCacheStash() { munmap(data_, size_); }

void RuleCacheStash::Restore(RuleCache& cache) {
    Unstash in(data_);
    VisitCache(in, cache);
}

}  // namespace zelk
