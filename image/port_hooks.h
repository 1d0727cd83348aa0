// The image's port instructions and processor routines, handed to the
// hosted platform exactly as the hosted build's calls reach it.
//
//  - in/out (byte and word) and each byte of rep insb/rep outsb become the
//    platform's port calls, so the stand-in's claimed-range check and the
//    machine see the same accesses in the same order. Inside the image's
//    PortInBytes and PortOutBytes the bytes count as string accesses, as the
//    hosted build's calls count them.
//  - Before every port access the processor's interrupt flag, as the image
//    left it, is handed to the platform's interrupt mask: the machine's
//    masking checks apply unchanged. Entering the image's own masking
//    routines makes the platform calls too, so masking twice is caught as
//    in the hosted build.
//  - The settling pause and the countdown loop cost the machine their time
//    when their routines are entered; the routines still run.
// The routine hooks need the link map; without one only the instructions
// are hooked.
#pragma once

#include <cstdint>
#include <optional>

#include "image/call_budget.h"
#include "image/emulator.h"
#include "image/link_map.h"
#include "image/pe_mapping.h"

namespace orvane::image {

class PortHooks {
public:
    // Every port access is progress of the call in `budget`, and spends its virtual time.
    PortHooks(Emulator& emulator, const MappedImage& image, const LinkMap* map, CallBudget& budget);
    PortHooks(const PortHooks&) = delete;
    PortHooks& operator=(const PortHooks&) = delete;

    // False when there was no link map to find the routines in.
    bool RoutinesHooked() const { return routinesHooked_; }

    // The image's mask as it leaves a routine: handed to the platform when
    // it differs from the platform's.
    void SyncInterruptMask();
    // The processor flags to enter a routine with: the platform's mask.
    uint32_t EntryFlags() const;
    // Once the image is caught, nothing more of it reaches the machine: the
    // emulator stops only between blocks of instructions, and the rest of
    // the block it was in must not move the bus. Also once a call's budget
    // is spent.
    void Halt() { halted_ = true; }
    // A string run of `count` bytes is about to go to the platform in one
    // call: what every access does first (the budget, the mask), and the
    // run's bytes counted off the string access they belong to. False when
    // nothing more of the image may reach the machine.
    bool BeginStringRun(bool in, uint32_t count);
    bool Halted() const { return halted_ || budget_.Spent() != BudgetSpent::None; }

private:
    static uint32_t OnIn(uc_engine* uc, uint32_t port, int size, void* self);
    static void OnOut(uc_engine* uc, uint32_t port, int size, uint32_t value, void* self);
    static void OnRoutine(uc_engine* uc, uint64_t address, uint32_t size, void* self);
    void HookRoutine(const LinkMap& map, const MappedImage& image, const char* name, uint32_t& at);

    Emulator& emulator_;
    CallBudget& budget_;
    bool routinesHooked_ = false;
    bool halted_ = false;
    uint32_t settlingPause_ = 0, countdownLoop_ = 0, disable_ = 0, enable_ = 0, inBytes_ = 0,
             outBytes_ = 0;
    // Bytes of the string access the image's PortInBytes/PortOutBytes was
    // entered for that are still to come.
    uint32_t stringInLeft_ = 0, stringOutLeft_ = 0;
};

}  // namespace orvane::image
