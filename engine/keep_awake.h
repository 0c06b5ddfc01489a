// Keeps the machine from sleeping while a run writes into a device: a device left half-written
// by a suspend has no firmware.
#pragma once

// Held on the run's own thread for the whole run. On Windows it tells the system this thread
// needs it awake (which talks to nothing); elsewhere it does nothing, and a program that may talk
// to the system's session manager takes its own inhibitor.
class KeepAwake {
public:
    KeepAwake();
    ~KeepAwake();
    KeepAwake(const KeepAwake&) = delete;
    KeepAwake& operator=(const KeepAwake&) = delete;
};
