#pragma once

#include <memory>
#include <sstream>
#include <string>

#include "tests/app/AppTest.h"
#include "tools/clipora/DeviceProgram.h"

namespace clipora::test {

// The device program launched in this process on the application, on the
// system clock, echoing commands and with short waits; `output` takes what
// the tests have it print.
class DeviceProgramFixture : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        useSystemClock();
        device::DeviceProgram::Options options;
        options.echoCommands = true;
        options.waitSeconds = 0.3;
        configure(options);
        program = std::make_unique<device::DeviceProgram>(options);
        program->launch();
    }
    void TearDown() override {
        program.reset();
        AppTest::TearDown();
    }

    // Options of a fixture's own, before the program launches.
    virtual void configure(device::DeviceProgram::Options&) {}

    // Runs `script` as `clipora --script` does; answers the exit status.
    int runScript(const std::string& script) {
        std::istringstream input(script);
        return program->run(input, output, false);
    }
    bool shows(const std::string& text) const { return output.str().find(text) != std::string::npos; }

    std::unique_ptr<device::DeviceProgram> program;
    std::ostringstream output;
};

}  // namespace clipora::test
