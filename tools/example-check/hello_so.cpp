// Runs the frames of the shared object that holds the library: "hello_so N".
#include <cstdlib>

extern "C" int RunHelloFrames(int frames);

int main(int argc, char** argv)
{
    return RunHelloFrames(argc > 1 ? std::atoi(argv[1]) : 1) == 0 ? 0 : 1;
}
