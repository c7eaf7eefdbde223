#pragma once
// The request ids one connection sent last, to refuse a repeated one. Only the newest `capacity`
// ids are kept, oldest forgotten first, so a connection that lives as long as its applications
// (months of keep-alive reads and applies) holds a fixed amount of memory and is never cut off
// for having served many calls. A peer has at most 16 calls running; the id of one of them leaves
// the window only after `capacity` newer requests, and repeating it then confuses nobody's answers
// but that peer's own.
#include <cstddef>
#include <unordered_set>
#include <vector>

#include "platform/foundation/Uuid.h"

namespace tarnwick::wyrlo {

class RequestIDWindow {
public:
    explicit RequestIDWindow(std::size_t capacity) : capacity_(capacity) { order_.reserve(capacity); }

    // False for an id among the newest `capacity`; otherwise true, and the id is remembered in
    // place of the oldest once the window is full.
    bool insert(const platform::Uuid& id)
    {
        if (capacity_ == 0 || !seen_.insert(id).second)
            return false;
        if (order_.size() < capacity_) {
            order_.push_back(id);
            return true;
        }
        seen_.erase(order_[oldest_]);
        order_[oldest_] = id;
        oldest_ = (oldest_ + 1) % capacity_;
        return true;
    }

    std::size_t size() const { return seen_.size(); }

private:
    std::size_t capacity_;
    std::vector<platform::Uuid> order_; // a ring once full: order_[oldest_] is the oldest
    std::size_t oldest_ = 0;
    std::unordered_set<platform::Uuid> seen_;
};

} // namespace tarnwick::wyrlo
