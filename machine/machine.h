#pragma once
// The simulated real-mode PC: memory, the interrupt vector table, a port bus, the
// machine clock with its VGA, the BIOS services, a keyboard queue, a console and the
// interrupt lock. An operating system (dos/) installs itself through gates and vectors;
// the machine knows nothing of it. Host front ends attach observers and devices; the machine never
// talks to the host itself (apart from the default console sink, standard output).
//
// Code the machine follows. Interrupts and far calls go to an address in guest
// memory; what is there decides what happens:
//   - a gate (0Fh 0Bh, then a 10-byte NUL-padded routine name): the named built-in
//     routine runs with the register set and learns its own code segment;
//   - a far jump through a code-segment doubleword (2Eh FFh 2Eh lo hi): followed;
//   - IRET (CFh) or RETF (CBh): returns at once, changing nothing.
// Anything else stops the run with MachineFault naming the address, and so does a gate
// whose name has no routine registered (any more). Nothing else is ever executed.
//
// Registrations. Every gate routine, port range, timed device and frame observer put
// on the machine lasts as long as the Registration handle it returns
// (machine/registration.h); owners keep the handles as members. A port whose device is
// gone reads FFh like one that never had a device. Observers and timed devices may be
// removed from inside a frame event or a device's advance. Register and unregister on
// the machine's thread, or while the machine is not running.
//
// Virtual-time polling. A read of 3DAh that directly follows another read of 3DAh
// (no other port access, interrupt or call in between) is a poll: the clock jumps to
// the next change of the status bits the program may be waiting for. A poll jumps to
// the next change of any bit; a bit that has changed twice while the program kept
// polling is taken as not the one it waits for, until a change of a bit it does wait
// for ends the stretch's guess. A retrace wait thus costs a handful of reads however
// long it lasts.

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "machine/clock.h"
#include "machine/memory.h"
#include "machine/registers.h"
#include "machine/registration.h"
#include "machine/vga.h"

namespace demopack {

class Machine;

// The run cannot go on (a call into memory that holds no code the machine follows).
class MachineFault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The machine was asked to stop (window closed); unwinds out of the running program.
struct MachineStopped {};

// The running program was asked to end, the way Ctrl+Break ends a DOS program; unwinds
// out of it to whoever started it, and the run goes on.
struct ProgramBreak {};

// What observers receive at each vertical retrace start: what was displayed during
// the frame that ends there.
struct FrameEvent {
  std::uint64_t number = 0;  // 0 for the first frame
  Ticks at = 0;
  std::uint8_t video_mode = 0;
  std::span<const std::uint8_t> frame_buffer;  // 64,000 bytes at A000:0000
  const Dac* dac = nullptr;
  const Memory* memory = nullptr;  // for text mode and other views
};
using FrameObserver = std::function<void(const FrameEvent&)>;
// Hears of every video mode set (the mode without its keep-memory bit), after it took
// effect.
using VideoModeObserver = std::function<void(std::uint8_t mode)>;
// A live key source on the machine's own time (see Machine::AddKeySource): a key, or
// nothing yet.
using KeySource = std::function<std::optional<std::uint16_t>()>;

// A device that produces something as time passes (the sound card). The machine
// advances it, under the interrupt lock, to every tick it advances the clock to.
class TimedDevice {
 public:
  virtual ~TimedDevice() = default;
  virtual void AdvanceTo(Ticks now) = 0;
};

// A device behind a range of ports.
class PortDevice {
 public:
  virtual ~PortDevice() = default;
  virtual std::uint8_t In(std::uint16_t port) = 0;
  virtual void Out(std::uint16_t port, std::uint8_t value) = 0;
};

// Test stand-in for code that runs "under interrupt" (see Machine::SetInterruptProbe).
using InterruptProbe = std::function<void(Machine&, const MemoryAccess& after)>;

// A routine that a gate names.
using GateRoutine = std::function<void(Machine&, Registers&, std::uint16_t code_segment)>;

namespace gate {
inline constexpr std::uint8_t kOpcode0 = 0x0F;
inline constexpr std::uint8_t kOpcode1 = 0x0B;
inline constexpr std::size_t kNameBytes = 10;
inline constexpr std::size_t kSize = 2 + kNameBytes;  // 12 bytes
inline constexpr std::uint8_t kIret = 0xCF;
inline constexpr std::uint8_t kRetf = 0xCB;
// The 12 bytes of a gate naming `name` (1 to 10 characters, else invalid_argument), for
// images built outside guest memory; Machine::WriteGate puts the same into memory.
inline std::array<std::uint8_t, kSize> Bytes(std::string_view name) {
  if (name.empty() || name.size() > kNameBytes) {
    throw std::invalid_argument("gate name must have 1 to 10 characters");
  }
  std::array<std::uint8_t, kSize> bytes{};
  bytes[0] = kOpcode0;
  bytes[1] = kOpcode1;
  for (std::size_t i = 0; i < name.size(); ++i) bytes[2 + i] = static_cast<std::uint8_t>(name[i]);
  return bytes;
}
}  // namespace gate

namespace bios {
inline constexpr std::uint16_t kRomSegment = 0xF000;
// The gates of the BIOS's video (int 10h) and keyboard (int 16h) services.
inline constexpr std::string_view kVideoGate = "BIOS.VIDEO";
inline constexpr std::string_view kKeysGate = "BIOS.KEYS";
inline constexpr std::uint16_t kEnterKey = 0x1C0D;  // scan code 1Ch, ASCII CR
}  // namespace bios

class Machine {
 public:
  Machine();
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  Memory& memory() { return memory_; }
  const Memory& memory() const { return memory_; }
  Clock& clock() { return clock_; }
  const Clock& clock() const { return clock_; }
  PaletteDac& dac() { return dac_; }
  const PaletteDac& dac() const { return dac_; }
  std::uint8_t video_mode() const { return video_mode_; }

  // --- What programs use -------------------------------------------------------
  std::uint8_t In(std::uint16_t port);
  void Out(std::uint16_t port, std::uint8_t value);
  void Int(std::uint8_t vector, Registers& regs);
  void FarCall(FarPtr target, Registers& regs);
  // cli / sti: the interrupt lock. Disabling twice is the same as once.
  void DisableInterrupts();
  void EnableInterrupts();
  bool interrupts_enabled() const { return !interrupts_disabled_; }

  // Interrupt vector table access (what a program does with plain memory moves).
  FarPtr Vector(std::uint8_t n) const;
  void SetVector(std::uint8_t n, FarPtr target);

  // --- What the platform and hosts use -------------------------------------------
  // Registers a built-in routine under a name of at most 10 characters. A name may be
  // registered again (a test or host taking over a routine): the newest registration
  // that has not ended is the one gates call. Once every registration of a name has
  // ended, a call into a gate of that name stops the run with MachineFault.
  Registration RegisterGate(std::string_view name, GateRoutine routine);
  // Keeps `registration` until the machine ends (routines that belong to no object:
  // a program's stateless gates).
  void KeepForLife(Registration registration);
  bool HasGate(std::string_view name) const;
  // Writes the 12 gate bytes naming `name` at `at`.
  void WriteGate(FarPtr at, std::string_view name);
  // A gate in the BIOS ROM area for a built-in routine; returns its address.
  FarPtr InstallRomGate(std::string_view name);
  // The name a gate at `at` carries, if `at` holds a gate.
  std::optional<std::string> GateNameAt(FarPtr at) const;

  Registration AddFrameObserver(FrameObserver observer);
  Registration AddVideoModeObserver(VideoModeObserver observer);
  Registration AddTimedDevice(TimedDevice* device);
  Registration MapPorts(std::uint16_t first, std::uint16_t last, PortDevice* device);

  // Lets the clock run to `target` (frame events and devices follow).
  void AdvanceTo(Ticks target);
  // Catches frame events and devices up with the clock.
  void Sync();
  std::uint64_t frames_started() const { return frames_started_; }

  // The interrupt lock, for code that runs "under interrupt" (the sound card).
  std::recursive_mutex& interrupt_lock() { return interrupt_lock_; }

  // Makes the interrupt lock observable: after every guest memory access made while
  // interrupts are enabled, `probe` runs under the interrupt lock, as a device's
  // interrupt could at that moment, and learns which access it follows. It is not
  // run while interrupts are disabled, for the accesses it makes itself, or for those
  // of timed devices. For tests on the virtual clock; an empty probe removes it (and
  // with none the machine installs no memory watcher at all).
  void SetInterruptProbe(InterruptProbe probe);

  // Keyboard: keys are (scan code << 8) | ASCII.
  void PushKey(std::uint16_t key);
  // While a live key source is there (a window, a replay of logged inputs), a key wait
  // on an empty queue lets the machine go on frame by frame until a key, a stop or a
  // break comes; without one it ends at once as if Enter were pressed. Sources are
  // counted: each SetLiveKeyboard(true) is ended by one SetLiveKeyboard(false).
  void SetLiveKeyboard(bool live);
  // While the handle lasts, a key wait on an empty queue asks `source` (the newest one
  // there is) for a key and, while it has none, lets the machine go on to its next
  // frame event before asking again: a front end on one thread (the page) keeps the machine's time
  // going while a program waits for its visitor. A stop request ends the wait.
  Registration AddKeySource(KeySource source);
  std::uint16_t WaitKey();

  // Console output (the operating system's console device). Default: the host's standard output.
  void SetConsoleSink(std::function<void(std::string_view)> sink);
  // A console device (the text screen's console): while the handle lasts it receives
  // what is written to the console, the newest one there is; without one, the sink
  // above (or standard output) does.
  Registration AddConsole(std::function<void(std::string_view)> console);
  void ConsoleWrite(std::string_view text);

  // Stop, from any thread; the running program unwinds with MachineStopped the next time
  // it reaches the machine, or at the next frame boundary of a wait.
  void RequestStop();
  bool stop_requested() const { return stop_requested_.load(); }

  // Ends the running program from another thread: the next time it reaches the
  // machine (a port, an interrupt, a call, a wait) it unwinds with ProgramBreak. Only
  // code inside a break scope can be ended; a request made while none is open, or
  // before the innermost one opened, is dropped.
  void RequestBreak();
  // Whoever starts a program brackets it with these (machine thread only; scopes nest).
  void OpenBreakScope();
  void CloseBreakScope();

  // BIOS video mode set (int 10h, AH=00h).
  void SetVideoMode(std::uint8_t mode_byte);

 private:
  void Execute(FarPtr target, Registers& regs);
  void AdvanceClockTo(Ticks target);
  std::uint8_t ReadStatus();
  void NoteAccess() { ++access_serial_; }
  void FireFrame(Ticks at);
  void AdvanceDevicesTo(Ticks at);
  void CheckStop();
  void InstallBios();

  std::recursive_mutex interrupt_lock_;
  Memory memory_;
  Clock clock_;
  PaletteDac dac_;
  std::uint8_t video_mode_ = 0x03;

  struct Gate {
    std::uint64_t id;
    // Shared with a call in progress, so a routine may end its own registration.
    std::shared_ptr<const GateRoutine> routine;
  };
  std::map<std::string, std::vector<Gate>, std::less<>> gates_;  // newest last
  std::uint64_t next_gate_id_ = 1;
  std::uint16_t next_rom_gate_ = 0x0100;
  struct PortRange {
    std::uint16_t first, last;
    PortDevice* device;
  };
  RegistrationList<PortRange> port_devices_;
  const PortRange* MappedRange(std::uint16_t port);

  RegistrationList<FrameObserver> frame_observers_;
  RegistrationList<VideoModeObserver> video_mode_observers_;
  RegistrationList<KeySource> key_sources_;
  RegistrationList<TimedDevice*> timed_devices_{&interrupt_lock_};
  Ticks next_frame_ = 0;
  Ticks synced_to_ = 0;
  std::uint64_t frames_started_ = 0;

  // Poll detection for 3DAh.
  std::uint64_t access_serial_ = 0;
  std::uint64_t status_read_serial_ = ~0ull;
  std::uint8_t last_status_ = 0;
  std::uint8_t poll_ignored_ = 0;
  std::uint8_t poll_mask_ = 0;
  std::uint8_t poll_changed_ = 0;
  std::uint8_t poll_changed_once_ = 0;
  Ticks status_time_ = 0;  // the tick the last status read stands for

  bool interrupts_disabled_ = false;

  class ProbeWatcher;
  std::unique_ptr<ProbeWatcher> probe_watcher_;
  int devices_running_ = 0;  // timed devices being advanced (their accesses are not probed)

  std::mutex key_mutex_;
  std::deque<std::uint16_t> keys_;
  int live_keyboard_ = 0;  // live key sources

  std::function<void(std::string_view)> console_sink_;
  struct Console {
    std::uint64_t id;
    std::shared_ptr<const std::function<void(std::string_view)>> write;
  };
  std::vector<Console> consoles_;
  std::uint64_t next_console_id_ = 0;
  std::atomic<bool> stop_requested_{false};
  std::atomic<bool> break_requested_{false};
  int break_scopes_ = 0;

  std::vector<Registration> kept_;  // KeepForLife; ended first, in the destructor
  // Handles check it before touching the machine (a handle may outlive the machine).
  std::shared_ptr<const int> alive_ = std::make_shared<const int>(0);
};

}  // namespace demopack
