#pragma once

#include "platform/permission_probes.h"

#include <string>

namespace klarinto::testing {

// Grants the test sets, answered at once; each system call is written into `calls`.
class FakePermissionProbes : public PermissionProbes
{
public:
    QCoro::Task<MicrophoneAuthorizationStatus> microphoneStatus() override { co_return microphone; }
    QCoro::Task<bool> requestMicrophoneAccess() override
    {
        note("requestMicrophone");
        if (microphone == MicrophoneAuthorizationStatus::notDetermined) microphone = microphoneAfterRequest;
        co_return microphone == MicrophoneAuthorizationStatus::authorized;
    }
    QCoro::Task<bool> accessibilityTrusted(bool prompt) override
    {
        if (prompt) {
            note("promptAccessibility");
            accessibility = accessibility || accessibilityAfterPrompt;
        }
        co_return accessibility;
    }
    QCoro::Task<bool> listenEventPreflight() override { co_return listenEvent; }
    QCoro::Task<bool> requestListenEventAccess() override
    {
        note("requestListenEvent");
        co_return listenEvent;
    }

    MicrophoneAuthorizationStatus microphone = MicrophoneAuthorizationStatus::authorized;
    MicrophoneAuthorizationStatus microphoneAfterRequest = MicrophoneAuthorizationStatus::authorized;
    bool accessibility = true;
    bool accessibilityAfterPrompt = false;
    bool listenEvent = true;
    std::string calls;

private:
    void note(const char *call) { calls += (calls.empty() ? "" : " ") + std::string(call); }
};

} // namespace klarinto::testing
