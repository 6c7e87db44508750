#include "host/engine/base/Un_Utils.h"

#include "host/engine/settings/Unit_PlxUtils.h"

#include <sys/stat.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace engine {

namespace fs = std::filesystem;

std::string ProductDataFolder;

namespace {

std::int32_t Clamp32(double v, std::int32_t def) {
    if (!std::isfinite(v) || v < std::numeric_limits<std::int32_t>::min() ||
        v > std::numeric_limits<std::int32_t>::max())
        return def;
    return static_cast<std::int32_t>(std::llround(v));
}

bool IsNumber(const TVariant::TValue& v) {
    return std::holds_alternative<std::int64_t>(v) || std::holds_alternative<double>(v);
}

double AsDouble(const TVariant::TValue& v) {
    if (auto i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
    return std::get<double>(v);
}

bool ScalarsEqual(const TVariant& a, const TVariant& b) {
    const auto& x = a.Value();
    const auto& y = b.Value();
    if (IsNumber(x) && IsNumber(y)) {
        if (std::holds_alternative<std::int64_t>(x) && std::holds_alternative<std::int64_t>(y))
            return std::get<std::int64_t>(x) == std::get<std::int64_t>(y);
        return AsDouble(x) == AsDouble(y);
    }
    if (x.index() != y.index()) return false;
    if (auto s = std::get_if<std::string>(&x)) return *s == std::get<std::string>(y);
    if (auto b = std::get_if<bool>(&x)) return *b == std::get<bool>(y);
    // Two empty or two null values are equal; arrays are no scalars.
    return std::holds_alternative<TVariant::TEmpty>(x) || std::holds_alternative<TVariant::TNull>(x);
}

}  // namespace

std::string GetPersonalFolder() {
    try {
        return GetPersonalPath();
    } catch (const EPlxInternalError&) {
        return {};
    }
}

std::string GetCommonAppDataFolder() {
    try {
        return GetCommonAppDataPath();
    } catch (const EPlxInternalError&) {
        return {};
    }
}

std::string GetUserDocumentsFolder() {
    return GetPersonalFolder();
}

std::string GetProductDataFolder() {
    const std::string folder = GetCommonAppDataFolder() + "Vantor 1/";
    std::error_code ec;
    fs::create_directories(folder, ec);
    return folder;
}

std::string PathFolderWithoutDelimiter(const std::string& path) {
    fs::path p(path);
    if (p.has_extension() && p.filename() != "." && p.filename() != "..") p = p.parent_path();
    std::string s = p.string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

std::string PathFolderWithDelimiter(const std::string& path) {
    std::string s = PathFolderWithoutDelimiter(path);
    if (s.empty() || s.back() != '/') s += '/';
    return s;
}

std::uint32_t GetCompressedSize(const fs::path& fileName) {
    struct stat st {};
    if (::stat(fileName.c_str(), &st) != 0) return 0;
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(st.st_blocks) * 512u);
}

void DeleteFolderTree(const fs::path& folder) {
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(folder, ec))) return;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path entry = it->path();
        std::error_code e2;
        if (fs::is_directory(fs::symlink_status(entry, e2)))
            DeleteFolderTree(entry);
        else
            fs::remove(entry, e2);
    }
    fs::remove(folder, ec);
}

bool MoveFolderTree(const fs::path& source, const fs::path& target) {
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(source, ec))) return false;
    fs::create_directories(target, ec);
    if (ec) return false;
    bool all = true;
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
    if (ec) return false;
    for (const auto& entry : entries) {
        std::error_code e2;
        const fs::path to = target / entry.filename();
        if (fs::is_directory(fs::symlink_status(entry, e2))) {
            all = MoveFolderTree(entry, to) && all;
            continue;
        }
        if (fs::exists(fs::symlink_status(to, e2))) {
            all = false;
            continue;
        }
        fs::rename(entry, to, e2);
        if (e2) {
            // Another file system: copy, then remove the original.
            std::error_code e3;
            if (fs::copy_file(entry, to, fs::copy_options::none, e3) && !e3) {
                fs::remove(entry, e3);
                if (e3) all = false;
            } else {
                all = false;
            }
        }
    }
    fs::remove(source, ec);  // fails, harmlessly, while files stay behind
    return all;
}

std::int32_t VarToIntDef(const TVariant& value, std::int32_t def) {
    const auto& v = value.Value();
    if (auto i = std::get_if<std::int64_t>(&v)) {
        if (*i < std::numeric_limits<std::int32_t>::min() || *i > std::numeric_limits<std::int32_t>::max()) return def;
        return static_cast<std::int32_t>(*i);
    }
    if (auto d = std::get_if<double>(&v)) return Clamp32(*d, def);
    if (auto b = std::get_if<bool>(&v)) return *b ? 1 : 0;
    if (auto s = std::get_if<std::string>(&v)) {
        std::int32_t out = 0;
        const char* end = s->data() + s->size();
        auto [p, ec] = std::from_chars(s->data(), end, out);
        if (ec == std::errc() && p == end && !s->empty()) return out;
    }
    return def;
}

bool VarsEqual(const TVariant& a, const TVariant& b) {
    if (a.IsArray() != b.IsArray()) return false;
    if (!a.IsArray()) return ScalarsEqual(a, b);
    const auto& x = std::get<TVariant::TArray>(a.Value());
    const auto& y = std::get<TVariant::TArray>(b.Value());
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i)
        if (x[i].IsArray() || y[i].IsArray() || !ScalarsEqual(x[i], y[i])) return false;
    return true;
}

}  // namespace engine
