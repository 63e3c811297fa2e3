// Observable values that hold what the window's controls show: a control is
// bound to one variable, and everything else reads the variable, not the
// control. Write observers run after every write, whoever writes.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace talmyr {

template <class T>
class UiVar {
public:
    using Observer = std::function<void()>;

    explicit UiVar(T initial = T{}) : value_(std::move(initial)) {}
    UiVar(const UiVar&) = delete;
    UiVar& operator=(const UiVar&) = delete;

    const T& get() const { return value_; }

    // Stores the value and then runs every observer, in the order added, even
    // when the value did not change (a write is a write).
    void set(T value) {
        value_ = std::move(value);
        auto observers = observers_;  // an observer may add or remove observers
        for (const auto& [id, fn] : observers)
            if (fn) fn();
    }

    // Adds a write observer; returns its id for trace_remove.
    int trace_add(Observer fn) {
        observers_.emplace_back(++last_id_, std::move(fn));
        return last_id_;
    }

    void trace_remove(int id) {
        std::erase_if(observers_, [id](const auto& entry) { return entry.first == id; });
    }

    size_t observer_count() const { return observers_.size(); }

private:
    T value_;
    std::vector<std::pair<int, Observer>> observers_;
    int last_id_ = 0;
};

using StringVar = UiVar<std::string>;
using BooleanVar = UiVar<bool>;

// Variables under names, kept in the order they were added, at stable
// addresses (controls hold pointers to them).
template <class Var>
class NamedVars {
public:
    // Adds a variable under `name` built from `args`, or returns the one
    // already there.
    template <class... Args>
    Var& emplace(const std::string& name, Args&&... args) {
        if (Var* existing = find(name)) return *existing;
        auto& slot = entries_.emplace_back(name, std::make_unique<Var>(std::forward<Args>(args)...));
        index_.emplace(name, slot.second.get());
        return *slot.second;
    }

    Var* find(std::string_view name) const {
        auto it = index_.find(name);
        return it == index_.end() ? nullptr : it->second;
    }

    size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    void clear() {
        entries_.clear();
        index_.clear();
    }

    // Iteration in insertion order over (name, unique_ptr<Var>) pairs.
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }

private:
    std::vector<std::pair<std::string, std::unique_ptr<Var>>> entries_;
    std::map<std::string, Var*, std::less<>> index_;
};

}  // namespace talmyr
