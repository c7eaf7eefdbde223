#pragma once
// The user info of a notification: named values of any type. Values are stored in one canonical
// type per kind so that readers need not guess how a poster spelled them: text (const char*,
// std::string_view) is kept as std::string, every integer type as std::int64_t, floating point as
// double, and lists of text as std::vector<std::string>. Other types (Uuid, error values, records)
// are kept as they are and read back with get<T>().
//
//   UserInfo info{{"presetName", "Work"}, {"inScope", true}, {"presetID", uuid}};
//   std::optional<std::string> name = info.string("presetName");
#include <any>
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace tarnwick::platform {

// One value of a UserInfo, in its canonical type.
class UserInfoValue {
public:
    UserInfoValue() = default;

    template<class T>
        requires(!std::same_as<std::decay_t<T>, UserInfoValue>)
    UserInfoValue(T&& value) : value_(canonical(std::forward<T>(value)))
    {
    }

    const std::any& any() const { return value_; }
    bool hasValue() const { return value_.has_value(); }

    template<class T>
    const T* get() const
    {
        return std::any_cast<T>(&value_);
    }

private:
    template<class T>
    static std::any canonical(T&& value)
    {
        using V = std::decay_t<T>;
        if constexpr (std::same_as<V, bool>)
            return value;
        else if constexpr (std::is_integral_v<V>)
            return static_cast<std::int64_t>(value);
        else if constexpr (std::is_floating_point_v<V>)
            return static_cast<double>(value);
        else if constexpr (std::is_convertible_v<T, std::string_view> && !std::same_as<V, std::string>)
            return std::string(std::string_view(value));
        else if constexpr (std::same_as<V, std::vector<std::string_view>> || std::same_as<V, std::vector<const char*>>)
            return std::vector<std::string>(value.begin(), value.end());
        else if constexpr (std::same_as<V, std::any>)
            return std::forward<T>(value);
        else
            return V(std::forward<T>(value));
    }

    std::any value_;
};

class UserInfo {
public:
    UserInfo() = default;
    UserInfo(std::initializer_list<std::pair<const std::string, UserInfoValue>> values) : values_(values) {}

    void set(std::string key, UserInfoValue value) { values_.insert_or_assign(std::move(key), std::move(value)); }
    void remove(const std::string& key) { values_.erase(key); }
    bool contains(const std::string& key) const { return values_.contains(key); }
    bool empty() const { return values_.empty(); }
    std::size_t size() const { return values_.size(); }

    // The value under `key` when it has exactly the (canonical) type T, else nullptr.
    template<class T>
    const T* get(const std::string& key) const
    {
        auto it = values_.find(key);
        return it == values_.end() ? nullptr : it->second.template get<T>();
    }
    const UserInfoValue* find(const std::string& key) const
    {
        auto it = values_.find(key);
        return it == values_.end() ? nullptr : &it->second;
    }

    // Typed readers: nullopt when the key is absent or holds another kind of value.
    std::optional<std::string> string(const std::string& key) const;
    std::optional<bool> boolean(const std::string& key) const;
    std::optional<std::int64_t> integer(const std::string& key) const;
    // Integers are read as numbers too.
    std::optional<double> number(const std::string& key) const;
    std::optional<std::vector<std::string>> strings(const std::string& key) const;

    auto begin() const { return values_.begin(); }
    auto end() const { return values_.end(); }

private:
    std::map<std::string, UserInfoValue, std::less<>> values_;
};

} // namespace tarnwick::platform
