// Stands in for the driver tester in tests: appends its working folder, its
// arguments and the content of the file named by its third argument to the
// file named by $VTR_STANDIN_RECORD, then renames that file to
// "<record>.done" so a test sees the record only when it is complete.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
    const char* record = std::getenv("VTR_STANDIN_RECORD");
    if (record == nullptr) return 2;
    {
        std::ofstream out(record, std::ios::binary);
        out << "cwd=" << std::filesystem::current_path().string() << "\n";
        out << "argc=" << argc << "\n";
        for (int i = 0; i < argc; ++i) out << "argv" << i << "=" << argv[i] << "\n";
        if (argc > 3) {
            std::ifstream ini(argv[3], std::ios::binary);
            std::stringstream content;
            content << ini.rdbuf();
            out << "ini-begin\n" << content.str() << "ini-end\n";
        }
    }
    std::filesystem::rename(record, std::string(record) + ".done");
    return 0;
}
