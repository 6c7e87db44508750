// Inputs for the setup codec round-trip tests: the seed texts and the texts
// kept from the fuzzer, and a small bounded mutator over them for machines
// without libFuzzer.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace mbus {

// Name and content of every ".txt" file of the folders, by name.
inline std::vector<std::pair<std::string, std::string>> SetupTextFiles(
    const std::vector<std::filesystem::path>& folders) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& folder : folders)
        for (const auto& e : std::filesystem::directory_iterator(folder)) {
            if (e.path().extension() != ".txt") continue;
            std::ifstream in(e.path(), std::ios::binary);
            std::stringstream s;
            s << in.rdbuf();
            out.emplace_back(e.path().filename().string(), s.str());
        }
    std::sort(out.begin(), out.end());
    return out;
}

// One to three edits of the kind that break setup texts: a separator, a
// quote or a blank inserted or dropped, an item cut, a number or a ParamID
// of the tables put in.
inline std::string MutateSetupText(std::string text, std::mt19937& random) {
    static const std::vector<std::string> pieces = {",",     "\"",     " ",   "\"\"",   "-1",   "0",     "77",
                                                    "262144", "262155", "255", "256",    "2.5",  "$FF",   "True",
                                                    "\xC3\xA4", "0,3",  "1,262145", "262173", "\t", "\"\"\""};
    const int edits = std::uniform_int_distribution<int>(1, 3)(random);
    for (int i = 0; i < edits; ++i) {
        const std::size_t at = std::uniform_int_distribution<std::size_t>(0, text.size())(random);
        switch (std::uniform_int_distribution<int>(0, 2)(random)) {
            case 0:
                text.insert(at, pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(random)]);
                break;
            case 1:
                if (at < text.size()) text.erase(at, std::uniform_int_distribution<std::size_t>(1, 4)(random));
                break;
            default:
                text.resize(at);
                break;
        }
    }
    return text;
}

}  // namespace mbus
