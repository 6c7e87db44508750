#include "host/engine/base/Un_Utils.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;
using namespace engine;
using A = TVariant::TArray;

namespace {

struct TempDir {
    fs::path path;
    TempDir() {
        std::string t = (fs::temp_directory_path() / "utilsXXXXXX").string();
        path = mkdtemp(t.data());
    }
    ~TempDir() {
        std::error_code ec;
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
        for (auto& e : fs::recursive_directory_iterator(path, ec))
            fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path, ec);
    }
};

void Touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << p.filename().string();
}

}  // namespace

TEST(Utils, VarsEqual) {
    const struct {
        const char* name;
        TVariant a, b;
        bool equal;
    } cases[] = {
        {"empty, empty", TVariant(), TVariant(), true},
        {"null, null", TVariant::Null(), TVariant::Null(), true},
        {"empty, null", TVariant(), TVariant::Null(), false},
        {"null, 0", TVariant::Null(), TVariant(0), false},
        {"1, 1.0", TVariant(1), TVariant(1.0), true},
        {"text, text", TVariant("a"), TVariant("a"), true},
        {"text case", TVariant("a"), TVariant("A"), false},
        {"[1,2] [1,3]", TVariant(A{1, 2}), TVariant(A{1, 3}), false},
        {"[1,2] [1,2]", TVariant(A{1, 2}), TVariant(A{1, 2}), true},
        {"[1,2] [1,2,3]", TVariant(A{1, 2}), TVariant(A{1, 2, 3}), false},
        {"array, 1", TVariant(A{1}), TVariant(1), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VarsEqual(c.a, c.b), c.equal);
        EXPECT_EQ(VarsEqual(c.b, c.a), c.equal);
    }
}

TEST(Utils, VarToIntDef) {
    EXPECT_EQ(VarToIntDef(TVariant(), -1), -1);
    EXPECT_EQ(VarToIntDef(TVariant(A{1}), -1), -1);
    EXPECT_EQ(VarToIntDef(TVariant(42), -1), 42);
    EXPECT_EQ(VarToIntDef(TVariant(2.6), -1), 3);
    EXPECT_EQ(VarToIntDef(TVariant("17"), -1), 17);
    EXPECT_EQ(VarToIntDef(TVariant("17x"), -1), -1);
    EXPECT_EQ(VarToIntDef(TVariant(std::int64_t{1} << 40), -1), -1);
}

TEST(Utils, PathFolders) {
    EXPECT_EQ(PathFolderWithDelimiter("/a/b/file.txt"), "/a/b/");
    EXPECT_EQ(PathFolderWithoutDelimiter("/a/b/"), "/a/b");
    EXPECT_EQ(PathFolderWithDelimiter("/a/b"), "/a/b/");
}

TEST(Utils, DeleteFolderTreeRemovesOnlyTheGivenDottedFolder) {
    TempDir dir;
    Touch(dir.path / "my.folder" / "a.txt");
    Touch(dir.path / "my.folder" / "sub" / ".hidden");
    Touch(dir.path / "my.folder.keep" / "b.txt");
    Touch(dir.path / "sibling.txt");
    DeleteFolderTree(dir.path / "my.folder");
    EXPECT_FALSE(fs::exists(dir.path / "my.folder"));
    EXPECT_TRUE(fs::exists(dir.path / "my.folder.keep" / "b.txt"));
    EXPECT_TRUE(fs::exists(dir.path / "sibling.txt"));
    DeleteFolderTree(dir.path / "missing");
}

TEST(Utils, MoveFolderTreeKeepsWhatCannotMove) {
    TempDir dir;
    const fs::path src = dir.path / "src", dst = dir.path / "dst";
    EXPECT_FALSE(MoveFolderTree(src, dst));
    Touch(src / "a.txt");
    Touch(src / "sub" / "b.txt");
    Touch(src / "sub" / "clash.txt");
    Touch(dst / "sub" / "clash.txt");
    EXPECT_FALSE(MoveFolderTree(src, dst));
    EXPECT_TRUE(fs::exists(dst / "a.txt"));
    EXPECT_TRUE(fs::exists(dst / "sub" / "b.txt"));
    EXPECT_TRUE(fs::exists(src / "sub" / "clash.txt"));
    EXPECT_FALSE(fs::exists(src / "a.txt"));

    const fs::path src2 = dir.path / "src2";
    Touch(src2 / "x" / "y.txt");
    EXPECT_TRUE(MoveFolderTree(src2, dir.path / "dst2"));
    EXPECT_FALSE(fs::exists(src2));
    EXPECT_TRUE(fs::exists(dir.path / "dst2" / "x" / "y.txt"));
}

TEST(Utils, ProductDataFolderUnderXdgDataHome) {
    TempDir dir;
    setenv("XDG_DATA_HOME", dir.path.c_str(), 1);
    EXPECT_EQ(GetProductDataFolder(), dir.path.string() + "/Vantor 1/");
    EXPECT_TRUE(fs::is_directory(dir.path / "Vantor 1"));
    Touch(dir.path / "f.bin");
    EXPECT_LE(GetCompressedSize(dir.path / "f.bin"), 1u << 20);
    EXPECT_EQ(GetCompressedSize(dir.path / "none"), 0u);
}
