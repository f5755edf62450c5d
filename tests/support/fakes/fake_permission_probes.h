#pragma once

#include "foundation/detail/hop.h"
#include "platform/permission_probes.h"

#include <memory>
#include <string>
#include <vector>

namespace klarinto::testing {

// Grants the test sets, answered at once; each system call is written into `calls`.
class FakePermissionProbes : public PermissionProbes
{
public:
    // With `holdReadings`, each microphone reading answers what the system said when it began, but
    // only once the test releases it: readings can finish in any order.
    QCoro::Task<MicrophoneAuthorizationStatus> microphoneStatus() override
    {
        const MicrophoneAuthorizationStatus said = microphone;
        if (holdReadings) {
            auto gate = std::make_shared<detail::Completion<void>>();
            m_heldReadings.push_back(gate);
            co_await detail::await(gate);
        }
        co_return said;
    }
    int heldReadings() const { return int(m_heldReadings.size()); }
    // Lets the index-th held reading (in the order they began) go on.
    void releaseReading(int index) { m_heldReadings.at(index)->setValue({}); }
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
    bool shortcutPortalFound() const override { return shortcutPortal; }

    MicrophoneAuthorizationStatus microphone = MicrophoneAuthorizationStatus::authorized;
    MicrophoneAuthorizationStatus microphoneAfterRequest = MicrophoneAuthorizationStatus::authorized;
    bool accessibility = true;
    bool accessibilityAfterPrompt = false;
    bool listenEvent = true;
    bool shortcutPortal = false;
    bool holdReadings = false;
    std::string calls;

private:
    std::vector<std::shared_ptr<detail::Completion<void>>> m_heldReadings;
    void note(const char *call) { calls += (calls.empty() ? "" : " ") + std::string(call); }
};

} // namespace klarinto::testing
