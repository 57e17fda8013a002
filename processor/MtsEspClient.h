#pragma once

#include "processor/TuningTable.h"
#include <atomic>

/** Client of an MTS-ESP tuning master. Without the MTS-ESP library nothing is retuned or filtered. */
class MtsEspClient : public ExternalTuningSource
{
public:
    /** Message thread: registers a client when the library is present. */
    MtsEspClient();
    /** Message thread: deregisters the client. */
    ~MtsEspClient() override;

    /** Audio thread: a master is connected. */
    bool hasMaster() const noexcept;
    /** Audio thread: the master asks to drop note-ons of this note. */
    bool shouldFilterNote (int midiNote) const noexcept;

    bool isActive() const noexcept override { return follow.load (std::memory_order_relaxed) && hasMaster(); }
    double ratioForNote (int midiNote) const noexcept override;

    /** Follow a connected master's tuning ("mtsFollow"). Relaxed atomic. */
    std::atomic<bool> follow { true };

private:
    JUCE_DECLARE_NON_COPYABLE (MtsEspClient)
};
