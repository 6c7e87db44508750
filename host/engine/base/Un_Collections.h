// Small typed lists in which selections of record ids and key values travel.
//
// TIntegerList, TBooleanList and TVariantList hold their values directly;
// TVariantList keeps its own copy of every variant. An index outside the list
// throws mrapi::EListError. No lock: a list belongs to one function or one
// object at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace engine {

// A variant value as record editors and list frames carry key values:
// unassigned, null, an integer, a float, a Boolean, a text or an array.
class TVariant {
public:
    struct TEmpty {
        bool operator==(const TEmpty&) const = default;
    };
    struct TNull {
        bool operator==(const TNull&) const = default;
    };
    using TArray = std::vector<TVariant>;
    using TValue = std::variant<TEmpty, TNull, std::int64_t, double, bool, std::string, TArray>;

    TVariant() = default;
    TVariant(std::int64_t v) : value_(v) {}
    TVariant(int v) : value_(std::int64_t{v}) {}
    TVariant(double v) : value_(v) {}
    TVariant(bool v) : value_(v) {}
    TVariant(std::string v) : value_(std::move(v)) {}
    TVariant(const char* v) : value_(std::string(v)) {}
    TVariant(TArray v) : value_(std::move(v)) {}
    static TVariant Null() {
        TVariant v;
        v.value_ = TNull{};
        return v;
    }

    bool IsEmpty() const { return std::holds_alternative<TEmpty>(value_); }
    bool IsNull() const { return std::holds_alternative<TNull>(value_); }
    bool IsArray() const { return std::holds_alternative<TArray>(value_); }
    const TValue& Value() const { return value_; }

private:
    TValue value_;
};

class TIntegerList {
public:
    std::size_t Add(std::int32_t value);
    void Insert(std::size_t index, std::int32_t value);
    void Delete(std::size_t index);
    void Remove(std::int32_t value);  // the first occurrence, if any
    int IndexOf(std::int32_t value) const;
    std::int32_t Items(std::size_t index) const;
    std::size_t Count() const { return items_.size(); }
    void Clear() { items_.clear(); }
    // "12,7,30"; empty for an empty list. Callers build no IN clause for an empty list.
    std::string GetCommaText() const;
    const std::vector<std::int32_t>& Values() const { return items_; }

private:
    std::vector<std::int32_t> items_;
};

class TBooleanList {
public:
    std::size_t Add(bool value);
    void Insert(std::size_t index, bool value);
    void Delete(std::size_t index);
    bool Items(std::size_t index) const;
    void SetItems(std::size_t index, bool value);
    std::size_t Count() const { return items_.size(); }
    void Clear() { items_.clear(); }

private:
    std::vector<bool> items_;
};

class TVariantList {
public:
    std::size_t Add(const TVariant& value);
    void Delete(std::size_t index);
    TVariant Items(std::size_t index) const;
    int IndexOf(const TVariant& value) const;  // by VarsEqual
    std::size_t Count() const { return items_.size(); }
    void Clear() { items_.clear(); }

private:
    std::vector<TVariant> items_;
};

}  // namespace engine
