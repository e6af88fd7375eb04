// Test entry: every test process runs headless, in a folder of its own, so
// the library's "Log.txt" and the files a test writes never meet another's.
#include <gtest/gtest.h>

#include <zarvo/api.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

int main(int argc, char** argv)
{
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);

    // A test's own child process (a death test's, one run on another display)
    // makes its folder inside its parent's: a child that the system ends never
    // removes its own, and the parent's removal then takes it along.
    std::error_code ec;
    const char* parent = std::getenv("ZARVO_TEST_DIR");
    const std::filesystem::path base = parent != nullptr && std::filesystem::is_directory(parent, ec)
                                           ? std::filesystem::path(parent)
                                           : std::filesystem::temp_directory_path();
    std::string tmpl = (base / "zarvo-test-XXXXXX").string();
    if (mkdtemp(tmpl.data()) != nullptr && chdir(tmpl.c_str()) == 0) {
        setenv("ZARVO_TEST_DIR", tmpl.c_str(), 1);
        // The single-instance lock of the library's window lives here too, so
        // test processes running side by side never see each other's window.
        setenv("ZARVO_INSTANCE_DIR", tmpl.c_str(), 1);
    }

    // The library starts on Direct3D by default; tests draw through the
    // software renderer unless they start Direct3D themselves.
    SelectDirect3D(0);

    testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();

    std::filesystem::remove_all(tmpl, ec);
    return rc;
}
