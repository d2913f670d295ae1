// firstrun /check | /language: the installer's helper. It shows nothing and always ends with 0.
#include "firstrun/Firstrun.h"

int main(int argc, char** argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    return tidewell::firstrun::RunFirstrun(arguments);
}
