// StablePatch's world bookkeeping: the CD stream sync racing the streaming thread over a
// real emulated semaphore, temporary objects freed in two passes, escalator steps
// queued and removed, car generators above the interior height, the Fort Carson Beagle,
// impounding and a new game that reloads the text IPL lines each time.
#include "handler_test_support.hpp"
#include "vl/host/api.hpp"
#include "vl/host/guest_memory.hpp"
#include "vl/host/guest_thread.hpp"
#include "vl/host/native/game_addresses.hpp"
#include "vl/host/native/natives_registry.hpp"
#include "vl/host/native/stablepatch_helpers.hpp"
#include "vl/host/native/stablepatch_world.hpp"
#include "vl/host/native/testkit/exhausted_heap.hpp"
#include "vl/host/native/testkit/native_test.hpp"
#include "vl/host/win32/handles.hpp"
#include "vl/host/win32/kernel32_sync.hpp"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vl::host::native {
namespace {

using namespace testing;

// Runs the handlers of the StablePatch world fixes against guest memory laid out by hand, with the
// game routines they call replaced by fakes that record address, registers and arguments. A test
// writes the records a handler reads, installs the fakes, runs the handler by its symbol name,
// then checks the stack words popped, the registers, the memory left behind and the log. The
// helpers write those layouts or turn the recorded calls back into lists to compare. Fakes must be
// in place before the handler that calls them runs. Tests that depend on state kept for the whole
// process, such as messages logged once or the kept text IPL lines, run their bodies through
// expect_in_child.
class StablePatchWorld : public NativeTest {};

// An object pool of `size` temporary objects (kind 3), each slot used unless `status`
// says otherwise; every object's vtable points at one fake destructor.
constexpr uint32_t kPool = 0x00900000, kObjects = 0x00901000, kStatus = 0x00900100, kVtable = 0x00900080;
constexpr uint32_t kDestructor = 0x00402000;
// Slot 3, for example, lies at 0x901000 + 3 * 412 = 0x9014D4.
constexpr uint32_t kObjectStride = 412;

// The pool header holds the object array at +0, the status bytes at +4 and the slot count at +8. A
// status list shorter than the pool leaves the remaining slots in use, so an empty list means a
// full pool, while {-128, 1, -1} leaves only slot 1 in use.
void make_pool(int size, const std::vector<int8_t>& status = {}) {
  mem::write_u32(game::kObjectPool, kPool);
  mem::write_u32(kPool, kObjects);
  mem::write_u32(kPool + 4, kStatus);
  mem::write_u32(kPool + 8, uint32_t(size));
  mem::write_u32(kVtable, kDestructor);
  for (int i = 0; i < size; ++i) {
    const uint32_t object = kObjects + uint32_t(i) * kObjectStride;
    mem::write_u32(object, kVtable);
    mem::write<uint8_t>(object + 316, 3);
    // A negative status byte marks the slot free; the default 1 marks it used.
    mem::write<int8_t>(kStatus + uint32_t(i), size_t(i) < status.size() ? status[size_t(i)] : 1);
  }
}

// Does no bounds check, and the escalator tests rely on that: they take addresses up to slot 42
// without making a pool, since their step objects need nothing but a vtable.
uint32_t object_at(int slot) { return kObjects + uint32_t(slot) * kObjectStride; }

// The objects' destructor, which gives a pooled object's slot back as the game's does.
const GameFake& fake_destructor() {
  // A stdcall fake with one word, plus the object read from ecx, models a member function that
  // pops its own argument.
  return fake_game_routine(kDestructor, kStdcall, 1).does([](X86State&, const GameCall& call) {
    // Recovers the slot from the address, so 0x901338 gives 824 / 412 = slot 2, and marks it free.
    // Without this a later scan of the pool would meet the deleted object again and could free it
    // twice.
    if (call.ecx() >= kObjects) mem::write<int8_t>(kStatus + (call.ecx() - kObjects) / kObjectStride, -128);
  });
}

// Returns the destroyed objects in call order, taken from ecx, and checks on the way that the
// destructor's one argument was 1, the flag with which a deleting destructor also releases the
// memory.
std::vector<uint32_t> deleted_objects(const GameFake& destructor) {
  std::vector<uint32_t> objects;
  for (const GameCall& call : destructor.calls()) {
    EXPECT_EQ(call.args, std::vector<uint32_t>{1});
    objects.push_back(call.ecx());
  }
  return objects;
}

// A few spins of the calling thread, so that the two threads meet at varying moments.
void spin(int n) {
  // The counter is atomic so that the loop stays real work instead of being optimised away. With n
  // = 0 the function returns after a single increment.
  std::atomic<int> i{0};
  while (i.fetch_add(1, std::memory_order_relaxed) < n) {
  }
}

// The calling thread plays the game's main thread: it fills in a request, announces it through
// `requested` and syncs, while the second thread completes it through sp_cdstream_thread_done. The
// round number modulo 3 picks the order: 0 completes before the sync, 1 completes only after the
// sync has marked itself waiting, and 2 lets both race. A lost wake-up would leave the sync
// blocked, which the watchdog turns into a failure.
TEST_F(StablePatchWorld, TheCdStreamSyncSeesEveryCompletionOfTheStreamingThread) {
  expect_in_child([] {
    register_apis(win32::sync_apis());
    // Starts at 0 with a maximum of 1, so a wait blocks until a completion releases it, and a
    // release nobody took would still show in the count at the end.
    const uint32_t semaphore = win32::handle_insert(std::make_shared<win32::Semaphore>(0, 1));
    // The handlers reach the two kernel functions through these import words, so they must point
    // at the emulated versions before either thread starts.
    mem::write_u32(game::kImportWaitForSingleObject, thunk_for("KERNEL32.dll", "WaitForSingleObject", 0));
    mem::write_u32(game::kImportReleaseSemaphore, thunk_for("KERNEL32.dll", "ReleaseSemaphore", 0));
    constexpr uint32_t kChannel = 0x00960000, kSyncHook = 0x156CDA0, kDoneHook = 0x406670;
    constexpr int kRounds = 10'000;
    mem::write_u32(kChannel + 20, semaphore);

    std::atomic<bool> finished{false};
    std::atomic<int> requested{-1}, completed{-1};
    // A round that does not end within a few seconds is a hang (a loaded machine only slows
    // the rounds down).
    std::thread watchdog([&] {
      // Starts below the initial -1 of `completed`, so the first look can't be mistaken for a
      // hang. If round 0 hangs, the first look after 3 seconds stores -1 and the second, 3 seconds
      // later, finds it unchanged and reports round 0.
      int seen = -2;
      while (!finished) {
        // Sleeps in 60 steps of 50 ms instead of 3 seconds at once, so that the final join doesn't
        // have to wait out the whole period.
        for (int waited = 0; waited < 60 && !finished; ++waited)
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (finished) break;
        if (completed.load() == seen) {
          std::fprintf(stderr, "the CD stream sync hangs in round %d\n", seen + 1);
          // Ends the process without unwinding, because a thread stuck in the wait could never be
          // joined.
          std::_Exit(1);
        }
        seen = completed.load();
      }
    });
    std::thread streaming([&] {
      on_second_thread([&] {
        X86State& state = current_thread()->state;
        for (int round = 0; round < kRounds; ++round) {
          while (requested.load() != round) std::this_thread::yield();
          // Every third round completes only once the sync waits; others at a varying moment.
          if (round % 3 == 1) {
            while (mem::read<uint8_t>(kChannel + 13) == 0) std::this_thread::yield();
          }
          // The two sides multiply the round by different factors, 37 here and 53 in the syncing
          // thread, so their delays drift against each other. In round 11 this side spins 407 %
          // 400 = 7 times and the other 583 % 400 = 183 times.
          spin((round * 37) % 400);
          state.gpr.esi.value = kChannel;
          EXPECT_EQ(sp_cdstream_thread_done(state, kDoneHook), game::kResumeCdStreamThreadDone);
          // Stored only after the handler has returned. The other thread waits for this before it
          // rewrites the channel, so no round resets fields that the previous completion is still
          // using.
          completed = round;
        }
      });
    });
    X86State& state = current_thread()->state;
    int waits = 0;
    for (int round = 0; round < kRounds; ++round) {
      // A new request: busy, nobody waiting yet, its result and a status to clear.
      mem::write_u32(kChannel + 4, 1);
      mem::write<uint8_t>(kChannel + 13, 0);
      mem::write<uint8_t>(kChannel + 14, 1);
      mem::write_u32(kChannel + 16, uint32_t(round));
      // Must come after the channel writes: the atomic store publishes them, so the streaming
      // thread that sees the new round also sees the request belonging to it.
      requested = round;
      // Every third round syncs only after the completion.
      if (round % 3 == 0) {
        while (completed.load() != round) std::this_thread::yield();
      }
      spin((round * 53) % 400);
      state.gpr.esi.value = kChannel;
      // A recognisable value, to prove below that the sync leaves ebx alone.
      state.gpr.ebx.value = 0xB0B0B0B0;
      EXPECT_EQ(sp_cdstream_sync(state, kSyncHook), game::kResumeCdStreamSync);
      // The result is the word at +16, which holds the round number, so a result left over from an
      // earlier round would be noticed.
      EXPECT_EQ(state.gpr.eax.value, uint32_t(round));
      EXPECT_EQ(state.gpr.esi.value, kChannel);
      EXPECT_EQ(state.gpr.ebx.value, 0xB0B0B0B0u);
      EXPECT_EQ(mem::read<uint8_t>(kChannel + 14), 0);
      // The waiting byte was cleared when the request was made and is set by a sync that has to
      // wait, so after the sync it tells which path was taken.
      const uint8_t waited = mem::read<uint8_t>(kChannel + 13);
      if (round % 3 != 2) {
        // For the two forced orders the remainder is itself the expected byte: 0 when the
        // completion came first, 1 when the sync had to wait. Remainder 2 is a free race, so
        // either value is right there.
        EXPECT_EQ(waited, round % 3) << round;
      }
      waits += waited;
      while (completed.load() != round) std::this_thread::yield();
    }
    streaming.join();
    // Set after the streaming thread has been joined, so that the watchdog still covers a hang in
    // the last round.
    finished = true;
    watchdog.join();
    // Both orders happened: the sync waited in some rounds and found the request done in others.
    EXPECT_GE(waits, kRounds / 3);
    // Of the 10000 rounds 3333 must wait and 3334 must not, which leaves 3333 to chance. The count
    // therefore lies between 3333 and 6666, within the two bounds checked.
    EXPECT_LE(waits, kRounds - kRounds / 3);
    // Every release was taken by a wait: the semaphore is back at 0.
    EXPECT_EQ(win32::handle_as<win32::Semaphore>(semaphore)->count, 0);
  });
}

// The first pass frees temporary objects that are off screen, and a second pass frees visible ones
// only if the wanted number hasn't been reached. With visibility {1, 0, 1} and two wanted, slot 1
// goes first, then slot 0, and slot 2 stays.
TEST_F(StablePatchWorld, TemporaryObjectsOnScreenAreFreedOnlyInTheSecondPass) {
  struct Case {
    const char* name;
    std::vector<uint8_t> visible;  // per slot, the on-screen test's answer
    std::vector<int8_t> status;    // per slot; negative: free
    // How many objects the caller asks for. It may exceed what the pool holds, in which case the
    // handler frees what there is and returns.
    uint32_t wanted;
    std::vector<int> freed;  // slots, in order of deletion
    // Whether a visible object had to go, which is also when the message is expected.
    bool forced;
  };
  const Case cases[] = {
      {"all on screen, fewer wanted than found", {1, 1, 1, 1}, {}, 2, {0, 1}, true},
      {"all on screen, more wanted than found", {1, 1, 1}, {}, 5, {0, 1, 2}, true},
      {"off screen first", {1, 0, 1, 0}, {}, 2, {1, 3}, false},
      {"one off screen, one forced", {1, 0, 1}, {}, 2, {1, 0}, true},
      {"free slots are skipped", {1, 1, 1}, {-128, 1, -1}, 3, {1}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_in_child([&] {
      make_pool(int(c.visible.size()), c.status);
      fake_game_routine(game::kObjectIsVisible, kStdcall, 0).does([&](X86State& state, const GameCall& call) {
        // Only the low byte is the answer. The junk above it would make a handler that tests the
        // whole of eax take an off-screen object for a visible one.
        state.gpr.eax.value = 0xABCDEF00u | c.visible[(call.ecx() - kObjects) / kObjectStride];
      });
      const GameFake& removed = fake_game_routine(game::kWorldRemove, kCdecl, 1);
      const GameFake& destructor = fake_destructor();
      const HandlerRun run = run_handler(find_symbol("sp_try_to_free_up_temp_objects"), {.words = {c.wanted}});
      EXPECT_TRUE(run.returned_popping(0));
      EXPECT_TRUE(run.kept({Reg::ebx, Reg::esi, Reg::edi, Reg::ebp}));
      std::vector<uint32_t> expected;
      for (const int slot : c.freed) expected.push_back(object_at(slot));
      EXPECT_EQ(deleted_objects(destructor), expected);
      ASSERT_EQ(removed.calls().size(), expected.size());
      // The world removal must name the same objects in the same order as the destructor calls.
      // How the two kinds of call interleave isn't checked here.
      for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(removed.calls()[i].args[0], expected[i]);
      EXPECT_EQ(run.log, c.forced ? "[SP] temp objects: visible temp objects freed to make room\n" : "");
      // Said once in the process.
      if (c.forced) {
        // In the first case slots 2 and 3 are still used and visible, so this second run has
        // visible objects to free again. An empty log therefore shows that the message is held
        // back, not that there was nothing to do.
        EXPECT_EQ(run_handler(find_symbol("sp_try_to_free_up_temp_objects"), {.words = {c.wanted}}).log, "");
      }
    });
  }
}

// Three objects are wanted and all are off screen, so the kind byte at +316 is the only thing that
// can spare slots 0 and 2, whose kinds 2 and 4 lie on either side of the temporary kind 3.
TEST_F(StablePatchWorld, ObjectsThatAreNotTemporaryStay) {
  make_pool(3);
  mem::write<uint8_t>(object_at(0) + 316, 2);
  mem::write<uint8_t>(object_at(2) + 316, 4);
  fake_game_routine(game::kObjectIsVisible, kStdcall, 0).returns(0);
  fake_game_routine(game::kWorldRemove, kCdecl, 1);
  const GameFake& destructor = fake_destructor();
  run_handler(find_symbol("sp_try_to_free_up_temp_objects"), {.words = {3}, .capture_log = false});
  EXPECT_EQ(deleted_objects(destructor), std::vector<uint32_t>{object_at(1)});
}

TEST_F(StablePatchWorld, PooledObjectsLieAt412ByteStrides) {
  make_pool(4, {-1, -1, 1, -1});  // only slot 2 in use
  // Where slot 2 would lie with 380-byte records, inside object 1: not an object.
  mem::write_u32(kObjects + 2 * 380, kVtable);
  // The decoy at offset 760 lies inside slot 1, and its kind byte at 760 + 316 = 1076 falls at
  // offset 252 of slot 2, clear of that object's own vtable and kind byte. A handler stepping by
  // 380 would find a believable temporary object here and free the wrong address.
  mem::write<uint8_t>(kObjects + 2 * 380 + 316, 3);
  fake_game_routine(game::kObjectIsVisible, kStdcall, 0).returns(0);
  const GameFake& removed = fake_game_routine(game::kWorldRemove, kCdecl, 1);
  const GameFake& destructor = fake_destructor();
  run_handler(find_symbol("sp_try_to_free_up_temp_objects"), {.words = {4}, .capture_log = false});
  EXPECT_EQ(deleted_objects(destructor), std::vector<uint32_t>{kObjects + 2 * 412});
  ASSERT_EQ(removed.calls().size(), 1u);
  EXPECT_EQ(removed.calls()[0].args[0], kObjects + 2 * 412);
}

// An escalator record with its three step counts and step objects at +168.
constexpr uint32_t kEscalator = 0x00910000;

// The byte at +121 says the escalator is switched on, and the three counts at +124, +128 and +132
// together give the number of steps. `filled` is separate from the counts, so a test can leave
// counted slots without an object or fill one beyond the last slot. Slots past `filled` keep what
// they held.
void make_escalator(uint32_t a, uint32_t b, uint32_t c, uint32_t filled) {
  mem::write<uint8_t>(kEscalator + 121, 1);
  mem::write_u32(kEscalator + 124, a);
  mem::write_u32(kEscalator + 128, b);
  mem::write_u32(kEscalator + 132, c);
  for (uint32_t i = 0; i < filled; ++i) {
    mem::write_u32(kEscalator + 168 + 4 * i, object_at(int(i)));
    mem::write_u32(object_at(int(i)), kVtable);
  }
  mem::write_u32(kVtable, kDestructor);
}

// Switching off only takes the step objects out of the record and queues them; the removal happens
// in the hook on the next escalator update. The counts add up to 50, but the step array runs from
// +168 to +335, so the handler must stop at 42 whatever the counts say.
TEST_F(StablePatchWorld, ASwitchedOffEscalatorQueuesAtMost42StepsForTheNextUpdate) {
  expect_in_child([] {
    // 50 steps in all: only the 42 slots there are; slot 43 (a neighbouring field) stays.
    make_escalator(20, 20, 10, 43);
    const HandlerRun off = run_handler(find_symbol("sp_escalator_switch_off"), {.registers = {{Reg::ecx, kEscalator}}});
    EXPECT_TRUE(off.returned_popping(0));
    EXPECT_EQ(mem::read<uint8_t>(kEscalator + 121), 0);
    // A slot is cleared as its object is queued. A pointer left behind would let the same step be
    // queued, and later deleted, a second time.
    for (uint32_t i = 0; i < 42; ++i) EXPECT_EQ(mem::read_u32(kEscalator + 168 + 4 * i), 0u) << i;
    EXPECT_EQ(mem::read_u32(kEscalator + 168 + 4 * 42), object_at(42));
    // Switched off again: nothing more is queued.
    run_handler(find_symbol("sp_escalator_switch_off"), {.registers = {{Reg::ecx, kEscalator}}});

    // The fakes are installed only now, so the calls they record come from the update and not from
    // the switching off.
    const GameFake& removed = fake_game_routine(game::kWorldRemove, kCdecl, 1);
    const GameFake& destructor = fake_destructor();
    const HandlerRun update = run_hook(find_mid_hook("sp_escalators_update"), 0x718580);
    // The hook resumes at the address it was placed on, so the game's own update still runs after
    // the queue has been emptied.
    EXPECT_EQ(update.resume, 0x718580u);
    EXPECT_TRUE(update.kept({Reg::ebx, Reg::esi, Reg::edi, Reg::ebp}));
    EXPECT_EQ(update.log, "[SP] escalators: removing switched-off steps before the update\n");
    std::vector<uint32_t> expected;
    for (int i = 0; i < 42; ++i) expected.push_back(object_at(i));
    EXPECT_EQ(deleted_objects(destructor), expected);
    EXPECT_EQ(removed.calls().size(), 42u);
    // The list is empty after the update.
    clear_game_fakes();
    // No game routine is faked any more, so this run passes only if the handler has nothing left
    // to remove.
    EXPECT_EQ(run_hook(find_mid_hook("sp_escalators_update"), 0x718580).resume, 0x718580u);
  });
}

TEST_F(StablePatchWorld, EmptyStepSlotsAndAnInactiveEscalatorQueueNothing) {
  expect_in_child([] {
    // Three steps are counted but none is filled in. The next lines give slot 1 an object, which
    // leaves an empty slot on each side of it: the scan must skip the first and not stop there.
    make_escalator(3, 0, 0, 0);
    mem::write_u32(kEscalator + 168 + 4, object_at(1));
    mem::write_u32(object_at(1), kVtable);
    run_handler(find_symbol("sp_escalator_switch_off"), {.registers = {{Reg::ecx, kEscalator}}});
    // Inactive: its objects stay where they are.
    make_escalator(5, 0, 0, 5);
    // make_escalator switches the escalator on, so the flag has to be cleared afterwards.
    mem::write<uint8_t>(kEscalator + 121, 0);
    run_handler(find_symbol("sp_escalator_switch_off"), {.registers = {{Reg::ecx, kEscalator}}});
    EXPECT_EQ(mem::read_u32(kEscalator + 168), object_at(0));
    fake_game_routine(game::kWorldRemove, kCdecl, 1);
    const GameFake& destructor = fake_destructor();
    run_hook(find_mid_hook("sp_escalators_update"), 0x718580, {.capture_log = false});
    // Object 1 is also in slot 1 of the inactive escalator, so a second entry here would mean that
    // the inactive one was queued too.
    EXPECT_EQ(deleted_objects(destructor), std::vector<uint32_t>{object_at(1)});
  });
}

constexpr uint32_t kVehicle = 0x00920000;

// The handler wraps the game's position setter: the three coordinates and ecx must reach the
// original unchanged, and the area byte at +0x2F is the only addition.
TEST_F(StablePatchWorld, AVehicleFromZ950UpGoesIntoInteriorArea13) {
  struct Case {
    float z;
    uint8_t area;
  };
  // The threshold includes 950 itself, while 949.9 leaves the old area 7. The case of -950 shows
  // that the sign counts and not just the distance from zero.
  for (const Case& c : {Case{949.9f, 7}, Case{950.0f, 13}, Case{2000.0f, 13}, Case{-950.0f, 7}}) {
    SCOPED_TRACE(c.z);
    mem::write<uint8_t>(kVehicle + 0x2F, 7);
    const GameFake& original = fake_game_routine(kOriginal, kStdcall, 3);
    const HandlerRun run = run_redirected(find_symbol("sp_set_position_and_area_code"), kSite, kOriginal,
                                          {.words = {word(1.0f), word(2.0f), word(c.z)},
                                           .registers = {{Reg::ecx, kVehicle}}, .capture_log = false});
    EXPECT_TRUE(run.returned_popping(3));
    ASSERT_EQ(original.calls().size(), 1u);
    EXPECT_EQ(original.calls()[0].ecx(), kVehicle);
    EXPECT_EQ(original.calls()[0].args, (std::vector<uint32_t>{word(1.0f), word(2.0f), word(c.z)}));
    EXPECT_EQ(mem::read<uint8_t>(kVehicle + 0x2F), c.area);
  }
}

TEST_F(StablePatchWorld, OnlyTheFortCarsonBeagleBecomesABmx) {
  constexpr uint32_t kRecord = 0x00930000;
  const uint32_t beagle[] = {0xC21AD3DE, 0x44876666, 0x41997F63, 0x3DB2B8D5, 511};
  // Round -1 writes the exact record; rounds 0 to 4 each raise one of the five words by 1. Any
  // single difference, down to the last bit of a coordinate, must leave the record as it is.
  for (int changed = -1; changed < 5; ++changed) {
    SCOPED_TRACE(changed);
    for (uint32_t i = 0; i < 5; ++i) mem::write_u32(kRecord + 4 * i, beagle[i] + (int(i) == changed ? 1 : 0));
    fake_game_routine(kOriginal, kCdecl, 1);
    const HandlerRun run = run_redirected(find_symbol("sp_fort_carson_beagle"), kSite, kOriginal,
                                          {.words = {kRecord}});
    EXPECT_TRUE(run.returned_popping(0));
    // The exact record has its model word turned from 511 into 481. In round 4 that word is 512
    // and must still be 512 afterwards.
    EXPECT_EQ(mem::read_u32(kRecord + 16), changed == -1 ? 481u : beagle[4] + (changed == 4 ? 1 : 0));
    EXPECT_EQ(run.log, changed == -1 ? "[SP] car generator: the Fort Carson Beagle is a BMX\n" : "");
  }
}

TEST_F(StablePatchWorld, PlaneSectorsAreTheScaledAndOffsetCoordinatesTruncated) {
  operand(game::kPlaneSectorScaleXOperand, 0.02f);
  operand(game::kPlaneSectorOffsetXOperand, 60.0f);
  operand(game::kPlaneSectorScaleYOperand, 0.02f);
  operand(game::kPlaneSectorOffsetYOperand, 59.5f);
  struct Case {
    int32_t x, y, sx, sy;
  };
  // The values are cut towards zero: 0 * 0.02 + 59.5 gives 59, and 2999 * 0.02 + 59.5 = 119.48
  // gives 119. The float nearest to 0.02 is slightly smaller, so -3100 yields about -1.9999986 and
  // is cut to -1. Rounding the product to a float first would make it exactly -2, so the expected
  // value also depends on the precision kept in between.
  for (const Case& c : {Case{0, 0, 60, 59}, Case{-3000, 2999, 0, 119}, Case{-3100, 30, -1, 60}}) {
    SCOPED_TRACE(::testing::Message() << c.x << " " << c.y);
    const GameFake& original = fake_game_routine(kOriginal, kCdecl, 2);
    const HandlerRun run = run_redirected(find_symbol("sp_plane_sector_numbers"), kSite, kOriginal,
                                          {.words = {uint32_t(c.x), uint32_t(c.y)}, .capture_log = false});
    EXPECT_TRUE(run.returned_popping(0));
    ASSERT_EQ(original.calls().size(), 1u);
    EXPECT_EQ(original.calls()[0].args, (std::vector<uint32_t>{uint32_t(c.sx), uint32_t(c.sy)}));
  }
}

// Wraps an allocation that may fail. A record returned by the original gets its flags byte at +7
// and the 16 bytes from +32 cleared, while a null result must be passed on with nothing written.
TEST_F(StablePatchWorld, NewCollisionDataStartsWithClearedFlagsAndShadowMesh) {
  constexpr uint32_t kRecord = 0x00970000;
  for (const uint32_t record : {kRecord, 0u}) {
    // Filled with ones so that a cleared byte stands out, and refilled for each round because the
    // first one clears part of it.
    for (uint32_t k = 0; k < 48; k += 4) mem::write_u32(kRecord + k, 0xFFFFFFFF);
    fake_game_routine(kOriginal, kCdecl, 2).returns(record);
    const HandlerRun run = run_redirected(find_symbol("sp_coldata_malloc_init"), kSite, kOriginal,
                                          {.words = {7, 8}, .capture_log = false});
    EXPECT_EQ(run.eax(), record);
    EXPECT_EQ(mem::read<uint8_t>(kRecord + 7), record != 0 ? 0 : 0xFF);
    for (uint32_t k = 32; k < 48; k += 4) EXPECT_EQ(mem::read_u32(kRecord + k), record != 0 ? 0u : 0xFFFFFFFFu);
    // The word just below the cleared range must keep its ones, which catches a clear that starts
    // too early.
    EXPECT_EQ(mem::read_u32(kRecord + 28), 0xFFFFFFFFu);
  }
}

TEST_F(StablePatchWorld, OnlyCarsAndBikesAreImpounded) {
  struct Case {
    uint32_t vehicle_class, kind;
    bool impoundable;
  };
  // With class 0 the kinds 3, 4 and 11 are refused and the others listed pass. Class 9 passes even
  // with kind 3, so the kind must not be looked at for it. Classes 3, 5 and 6 are refused
  // outright.
  const Case cases[] = {{0, 0, true}, {0, 3, false}, {0, 4, false}, {0, 11, false}, {0, 5, true},
                        {9, 3, true}, {3, 0, false}, {5, 0, false}, {6, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.vehicle_class << " " << c.kind);
    mem::write_u32(kVehicle + 0x590, c.vehicle_class);
    mem::write_u32(kVehicle + 0x594, c.kind);
    // The original would answer 1, so a result of 0 can only come from the handler, which must
    // then not call the original at all.
    const GameFake& original = fake_game_routine(kOriginal, kCdecl, 1).returns(1);
    const HandlerRun run = run_redirected(find_symbol("sp_interesting_and_impoundable"), kSite, kOriginal,
                                          {.words = {kVehicle}, .capture_log = false});
    EXPECT_TRUE(run.returned_popping(0));
    EXPECT_EQ(original.calls().size(), c.impoundable ? 1u : 0u);
    EXPECT_EQ(run.eax(), c.impoundable ? 1u : 0u);
  }
}

// The new game's operand words, each pointing at a variable of its own: the flags
// cleared and set, the counters and the timer start at the values given.
void point_new_game_variables(uint32_t cleared, uint32_t counters, uint32_t set) {
  // Variables are handed out 4 bytes apart, so no two operand words share one and a handler that
  // writes through the wrong operand leaves a visible trace.
  uint32_t variable = 0x00940000;
  auto point = [&](uint32_t operand_word, uint32_t value) {
    // The operand word holds the variable's address, not its value, so the handler has to read the
    // operand first and then write where it points.
    mem::write_u32(operand_word, variable);
    mem::write_u32(variable, value);
    variable += 4;
  };
  for (const uint32_t o : game::kNewGameFlagOperands) point(o, cleared);
  for (const uint32_t o : game::kNewGameCounterOperands) point(o, counters);
  point(game::kNewGameTimerOperand, 0);
  for (const uint32_t o : game::kNewGameSetFlagOperands) point(o, set);
}

TEST_F(StablePatchWorld, EveryNewGameResetsTheVariablesAndReloadsTheSameTextIplLines) {
  expect_in_child([] {
    // The upper three bytes are set so that the checks can tell a byte write from a word write:
    // clearing must turn 0x01010101 into 0x01010100, and setting must turn 0x02020200 into
    // 0x02020201.
    point_new_game_variables(0x01010101, 77, 0x02020200);

    // The lines as the game read them at start-up, kept trimmed by the loaders' hooks.
    const char* pickups[] = {"  2000.0, 10.0, 5.0, 1240  ", "1.0, 2.0, 3.0, 1242"};
    const char* generators[] = {"\t-38.7, 1083.2, 19.1, 0.0, 511 "};
    const char* stunt_jumps[] = {" 1.0 2.0 3.0 4.0 5.0 6.0 7.0 8.0 9.0 10.0 11.0 12.0 13.0 14.0 15.0 16.0 500 "};
    constexpr uint32_t kLine = 0x00950000;
    // Runs one loader hook the way the game calls it: the line is written to guest memory and its
    // address becomes the first argument, ahead of any extra words. The faked original takes the
    // same number of words, so the stack stays balanced.
    auto load = [&](const char* name, const char* line, std::vector<uint32_t> words) {
      mem::write_cstr(kLine, line);
      words.insert(words.begin(), kLine);
      fake_game_routine(kOriginal, kCdecl, uint32_t(words.size()));
      run_redirected(find_symbol(name), kSite, kOriginal, {.words = words});
    };
    for (const char* line : pickups) load("sp_load_pickup_save_line", line, {});
    for (const char* line : generators) load("sp_load_car_generator_save_line", line, {0});
    for (const char* line : stunt_jumps) load("sp_load_stunt_jump_save_line", line, {});
    const sp::TextIplLines& kept = sp::text_ipl_lines();
    EXPECT_EQ(kept.pickups, (std::vector<std::string>{"2000.0, 10.0, 5.0, 1240", "1.0, 2.0, 3.0, 1242"}));
    // Trimming takes spaces off both ends but leaves the leading tab, and the reload below must
    // hand the line over in that same form.
    EXPECT_EQ(kept.car_generators, std::vector<std::string>{"\t-38.7, 1083.2, 19.1, 0.0, 511"});
    EXPECT_EQ(kept.stunt_jumps,
              std::vector<std::string>{"1.0 2.0 3.0 4.0 5.0 6.0 7.0 8.0 9.0 10.0 11.0 12.0 13.0 14.0 15.0 16.0 500"});

    // The second game shows that reloading neither uses up the kept lines nor adds them to the
    // lists again.
    for (int game = 0; game < 2; ++game) {
      SCOPED_TRACE(game);
      std::vector<std::string> reloaded;
      // Fakes one of the game's line loaders and notes its address with the text it was given, in
      // one shared list, so that the order across the three loaders can be checked. The text is
      // copied during the call because the guest buffer need not keep it afterwards.
      auto record = [&](uint32_t address, uint32_t words) -> const GameFake& {
        return fake_game_routine(address, kCdecl, words).does([&reloaded](X86State&, const GameCall& call) {
          reloaded.push_back(fmt::format("{:x} {}", call.address, mem::read_cstr(call.args[0], 512)));
        });
      };
      const GameFake& original = fake_game_routine(kOriginal, kCdecl, 0);
      record(game::kLoadPickupLine, 1);
      const GameFake& generator = record(game::kLoadCarGeneratorLine, 2);
      record(game::kLoadStuntJumpLine, 1);
      const HandlerRun run = run_redirected(find_symbol("sp_reinit_game_object_variables"), kSite, kOriginal);
      EXPECT_TRUE(run.returned_popping(0));
      EXPECT_EQ(original.calls().size(), 1u);
      EXPECT_EQ(reloaded, (std::vector<std::string>{"5b47b0 2000.0, 10.0, 5.0, 1240", "5b47b0 1.0, 2.0, 3.0, 1242",
                                                    "5b4740 \t-38.7, 1083.2, 19.1, 0.0, 511",
                                                    "5b45d0 1.0 2.0 3.0 4.0 5.0 6.0 7.0 8.0 9.0 10.0 11.0 12.0 13.0 14.0 "
                                                    "15.0 16.0 500"}));
      // Car generators take a second word, which must be 0 just as it was when the line was first
      // loaded.
      EXPECT_EQ(generator.calls()[0].args[1], 0u);
      EXPECT_EQ(run.log,
                "[SP] new game: 3 bool, 9 counter and 3 other variables reset; 2 pickups, 1 car generators and 1 "
                "stunt jumps reloaded from text IPLs\n");
      // The variables aren't restored between the two games, so the first round proves the reset
      // and the second that repeating it does no harm.
      for (const uint32_t o : game::kNewGameFlagOperands) EXPECT_EQ(mem::read_u32(mem::read_u32(o)), 0x01010100u);
      for (const uint32_t o : game::kNewGameCounterOperands) EXPECT_EQ(mem::read_u32(mem::read_u32(o)), 0u);
      const float timer = mem::read<float>(mem::read_u32(game::kNewGameTimerOperand));
      // The timer started at 0, so any value in this range shows it was written. A range is
      // checked instead of one number because the handler may pick any value between 600 and 1200.
      EXPECT_GE(timer, 600.0f);
      EXPECT_LE(timer, 1200.0f);
      for (const uint32_t o : game::kNewGameSetFlagOperands) EXPECT_EQ(mem::read_u32(mem::read_u32(o)), 0x02020201u);
    }
  });
}


// Each call of a fake as "address args...", in order.
std::vector<std::string> calls_made() {
  // Covers the calls of all fakes together, which makes the order between different routines
  // comparable. Numbers are in hex without a prefix, so a call of the original with the vehicle
  // reads "401800 920000".
  std::vector<std::string> lines;
  for (const GameCall& call : game_calls()) {
    std::string line = fmt::format("{:x}", call.address);
    for (const uint32_t arg : call.args) line += fmt::format(" {:x}", arg);
    lines.push_back(line);
  }
  return lines;
}

constexpr uint32_t kPed = 0x00980000;

// The original restore runs first, then the player is looked up, and the rebuild follows only if
// that lookup gave a ped. Without a player the rebuild must be skipped, since it would be handed a
// null ped.
TEST_F(StablePatchWorld, AfterAReplayThePlayerIsRebuiltWhenThereIsOne) {
  expect_in_child([] {
    // In this order: said the first time a player is rebuilt only.
    const std::pair<uint32_t, const char*> rounds[] = {
        {0, ""}, {kPed, "[SP] replay: player rebuilt after restoring the game state\n"}, {kPed, ""}};
    for (const auto& [ped, log] : rounds) {
      SCOPED_TRACE(ped);
      // Drops the calls recorded in the previous round, which would otherwise appear in this
      // round's list.
      clear_game_fakes();
      fake_game_routine(kOriginal, kCdecl, 0).returns(0x0BAD);
      fake_game_routine(game::kFindPlayerPed, kCdecl, 1).returns(ped);
      fake_game_routine(game::kRebuildPlayer, kCdecl, 2);
      const HandlerRun run = run_redirected(find_symbol("sp_restore_replay_rebuild_player"), kSite, kOriginal);
      EXPECT_TRUE(run.returned_popping(0));
      // The lookup is made with -1 as its argument, seen here as ffffffff.
      std::vector<std::string> expected = {"401800", "56e210 ffffffff"};
      if (ped != 0) expected.push_back("5a82c0 980000 0");
      EXPECT_EQ(calls_made(), expected);
      EXPECT_EQ(run.log, log);
    }
  });
}

// After the original rebuild, the handler looks up a block index for each of the two names, adds
// the base to get a streaming id, requests that id, and finally loads everything requested in a
// single call.
TEST_F(StablePatchWorld, TheRebuiltPlayerLoadsTheFatAndMuscularMotionGroups) {
  expect_in_child([] {
    constexpr uint32_t kAnimBlockBase = 25575;
    mem::write_u32(game::kAnimBlockBaseOperand, kAnimBlockBase);
    fake_game_routine(kOriginal, kCdecl, 2);
    fake_game_routine(game::kAnimBlockIndex, kCdecl, 1).does([](X86State& state, const GameCall& call) {
      const std::string name = mem::read_cstr(call.args[0], 16);
      // Any name other than these two gets 0xFFFF, so a misspelt name would show up as a wrong id
      // in the requests.
      state.gpr.eax.value = name == "fat" ? 7 : name == "muscular" ? 9 : 0xFFFF;
    });
    fake_game_routine(game::kStreamingRequest, kCdecl, 2);
    fake_game_routine(game::kStreamingLoadAll, kCdecl, 1);
    const HandlerRun run = run_redirected(find_symbol("sp_rebuild_player_load_motion_groups"), kSite, kOriginal,
                                          {.words = {kPed, 1}});
    EXPECT_TRUE(run.returned_popping(0));
    std::vector<std::string> calls = calls_made();
    ASSERT_EQ(calls.size(), 6u);
    // The names are guest strings of the handler's own: only their order is the test's.
    calls[1] = calls[1].substr(0, 6);
    // Keeps the six hex digits of the routine's address and drops the argument, which is wherever
    // the handler placed its string.
    calls[3] = calls[3].substr(0, 6);
    // With the base 25575, index 7 becomes id 25582 (63ee) and index 9 becomes 25584 (63f0). The
    // 12 after them is hex as well, so the second word of a request is 18.
    EXPECT_EQ(calls, (std::vector<std::string>{"401800 980000 1", "4d3990",
                                               fmt::format("4087e0 {:x} 12", 7 + kAnimBlockBase), "4d3990",
                                               fmt::format("4087e0 {:x} 12", 9 + kAnimBlockBase), "40ea10 1"}));
    EXPECT_EQ(run.log, "[SP] replay: fat and muscular motion groups loaded with the player\n");
    // The second run needs its own fakes and checks only that the message isn't repeated.
    clear_game_fakes();
    fake_game_routine(kOriginal, kCdecl, 2);
    fake_game_routine(game::kAnimBlockIndex, kCdecl, 1).returns(7);
    fake_game_routine(game::kStreamingRequest, kCdecl, 2);
    fake_game_routine(game::kStreamingLoadAll, kCdecl, 1);
    EXPECT_EQ(run_redirected(find_symbol("sp_rebuild_player_load_motion_groups"), kSite, kOriginal,
                             {.words = {kPed, 1}}).log, "");
  });
}

TEST_F(StablePatchWorld, WithoutGuestRoomForTheNamesNoMotionGroupIsLookedUp) {
  expect_in_child([] {
    // Must stay alive while the handler runs, as it is what leaves no guest memory for the name
    // strings.
    ExhaustedHeap heap;
    fake_game_routine(kOriginal, kCdecl, 2);
    const HandlerRun run = run_redirected(find_symbol("sp_rebuild_player_load_motion_groups"), kSite, kOriginal,
                                          {.words = {kPed, 1}});
    EXPECT_TRUE(run.returned_popping(0));
    // With no address for a name, a lookup would be handed guest 0. The handler must give up
    // before the first lookup, and so also make no request and log nothing.
    EXPECT_EQ(calls_made(), std::vector<std::string>{"401800 980000 1"});  // the original only
    EXPECT_EQ(run.log, "");
  });
}

TEST_F(StablePatchWorld, WithoutGuestRoomForTheLineANewGameReloadsNoTextIplLine) {
  expect_in_child([] {
    // Puts the lines straight into the kept lists without running the loader hooks, so that there
    // is something to reload.
    sp::text_ipl_lines().pickups = {"1.0, 2.0, 3.0, 1242"};
    sp::text_ipl_lines().car_generators = {"-38.7, 1083.2, 19.1, 0.0, 511"};
    point_new_game_variables(1, 1, 0);
    // Created only after the operand variables are in place, so the shortage affects just the
    // handler's own request for a line buffer.
    ExhaustedHeap heap;
    fake_game_routine(kOriginal, kCdecl, 0);
    const HandlerRun run = run_redirected(find_symbol("sp_reinit_game_object_variables"), kSite, kOriginal);
    EXPECT_TRUE(run.returned_popping(0));
    EXPECT_EQ(calls_made(), std::vector<std::string>{"401800"});  // no loader is handed guest 0
    // The variables are still reset in full. The message counts lines actually handed to a loader,
    // so it says 0 although one pickup and one car generator are kept.
    EXPECT_EQ(run.log,
              "[SP] new game: 3 bool, 9 counter and 3 other variables reset; 0 pickups, 0 car generators and 0 "
              "stunt jumps reloaded from text IPLs\n");
  });
}

// The handler stands in for the automobile constructor and first asks whether the model is a
// train. Exactly one of the two constructors may run on the object, and the caller sees the same
// result and the same stack either way.
TEST_F(StablePatchWorld, AStoredTrainIsBuiltByTheTrainConstructorAsADerailedTrain) {
  for (const bool train : {false, true}) {
    SCOPED_TRACE(train);
    expect_in_child([&] {
      mem::write<uint8_t>(kVehicle + 1465, 0x80);
      mem::write_u32(kVehicle + 64, 0xFFFFFFFF);
      // Only the low byte of the answers counts.
      fake_game_routine(game::kIsTrainModel, kCdecl, 1).returns(train ? 0xFFFFFF01 : 0xFFFFFF00);
      // The junk return value shows that the handler returns the vehicle itself and doesn't pass
      // on what the train constructor left in eax.
      const GameFake& constructor = fake_game_routine(game::kTrainConstructor, kStdcall, 2).returns(0x0BAD);
      const GameFake& original = fake_game_routine(kOriginal, kStdcall, 3).returns(kVehicle);
      const HandlerRun run = run_redirected(find_symbol("sp_automobile_ctor_or_train"), kSite, kOriginal,
                                            {.words = {538, 0xABCDEF01, 1}, .registers = {{Reg::ecx, kVehicle}}});
      // The caller pushed three words for the automobile constructor, so three must be popped even
      // when the train constructor, which takes only two, was called instead.
      EXPECT_TRUE(run.returned_popping(3));
      EXPECT_EQ(run.eax(), kVehicle);
      const GameFake& built = train ? constructor : original;
      ASSERT_EQ(built.calls().size(), 1u);
      EXPECT_EQ((train ? original : constructor).calls().size(), 0u);
      EXPECT_EQ(built.calls()[0].ecx(), kVehicle);
      // The train constructor gets the model and the low byte of the second word, so 0xABCDEF01
      // becomes 0x01, and the third word is dropped. The automobile constructor gets all three
      // words unchanged.
      const std::vector<uint32_t> args =
          train ? std::vector<uint32_t>{538, 0x01} : std::vector<uint32_t>{538, 0xABCDEF01, 1};
      EXPECT_EQ(built.calls()[0].args, args);
      // The train gets bit 0 added to the byte at +1465 with bit 7 left alone, and loses the two
      // bits of 0x20004 from the word at +64. An automobile keeps both fields as they were.
      EXPECT_EQ(mem::read<uint8_t>(kVehicle + 1465), train ? 0x81 : 0x80);
      EXPECT_EQ(mem::read_u32(kVehicle + 64), train ? ~0x20004u : 0xFFFFFFFFu);
      EXPECT_EQ(run.log, train ? "[SP] garage: stored train restored as a derailed train\n" : "");
    });
  }
}

// The original restores the car from its garage record; the handler then copies the bomb type from
// the record into the vehicle and stores the player as owner. Only the low three bits are
// replaced: 0x12 keeps 0x10, so a stored 3 gives 0x13, and a stored 0x0D, cut to 5, gives 0x15.
TEST_F(StablePatchWorld, AStoredCarsBombComesBackWithCjAsItsOwner) {
  struct Case {
    const char* name;
    uint32_t vehicle;
    uint32_t vehicle_class;
    uint8_t stored_bomb;
    uint8_t bomb;  // the vehicle's bomb byte after, from 0x12 before
    bool owned;
  };
  const Case cases[] = {
      {"a car", kVehicle, 0, 3, 0x13, true},
      {"a bike, only the low three bits", kVehicle, 9, 0x0D, 0x15, true},
      {"a helicopter", kVehicle, 3, 3, 0x12, false},
      {"no bomb stored", kVehicle, 0, 0, 0x12, false},
      {"no vehicle", 0, 0, 3, 0x12, false},
  };
  constexpr uint32_t kRecord = 0x00990000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mem::write<uint8_t>(kRecord + 57, c.stored_bomb);
    mem::write_u32(kVehicle + 0x590, c.vehicle_class);
    mem::write<uint8_t>(kVehicle + 0x4A8, 0x12);
    // A marker for the owner field, which must survive in the cases where no bomb is restored.
    mem::write_u32(kVehicle + 0x4CC, 0x1234);
    const GameFake& original = fake_game_routine(kOriginal, kStdcall, 0).returns(c.vehicle);
    const GameFake& player = fake_game_routine(game::kFindPlayerPed, kCdecl, 1).returns(kPed);
    const HandlerRun run = run_redirected(find_symbol("sp_restore_car_bomb_owner"), kSite, kOriginal,
                                          {.registers = {{Reg::ecx, kRecord}}, .capture_log = false});
    EXPECT_TRUE(run.returned_popping(0));
    EXPECT_EQ(run.eax(), c.vehicle);
    ASSERT_EQ(original.calls().size(), 1u);
    EXPECT_EQ(original.calls()[0].ecx(), kRecord);
    // Checked even when the original returned no vehicle; the record at this address must then be
    // untouched.
    EXPECT_EQ(mem::read<uint8_t>(kVehicle + 0x4A8), c.bomb);
    EXPECT_EQ(mem::read_u32(kVehicle + 0x4CC), c.owned ? kPed : 0x1234u);
    // The player is looked up only once a bomb is to be restored, so the refused cases make no
    // such call.
    EXPECT_EQ(player.calls().size(), c.owned ? 1u : 0u);
  }
}

// Both calls get the same vehicle, and the order matters to the test: the original records the
// deletion first, then the vehicle is dropped from the interesting ones.
TEST_F(StablePatchWorld, ADeletedVehicleIsForgottenAsInterestingAfterTheRecord) {
  fake_game_routine(kOriginal, kCdecl, 1);
  fake_game_routine(game::kForgetInterestingVehicle, kCdecl, 1);
  const HandlerRun run = run_redirected(find_symbol("sp_record_vehicle_deleted"), kSite, kOriginal,
                                        {.words = {kVehicle}, .capture_log = false});
  EXPECT_TRUE(run.returned_popping(0));
  EXPECT_EQ(calls_made(), (std::vector<std::string>{"401800 920000", "423ed0 920000"}));
}

// The counterpart for records allocated through the game's operator new, again with a null result
// that must pass through untouched. Unlike the malloc variant, it must leave the bytes from +32
// alone.
TEST_F(StablePatchWorld, CollisionDataMadeByNewStartsWithClearedFlags) {
  constexpr uint32_t kRecord = 0x00970000;
  for (const uint32_t record : {kRecord, 0u}) {
    SCOPED_TRACE(record);
    for (uint32_t k = 0; k < 48; k += 4) mem::write_u32(kRecord + k, 0xFFFFFFFF);
    const GameFake& original = fake_game_routine(kOriginal, kCdecl, 1).returns(record);
    const HandlerRun run = run_redirected(find_symbol("sp_coldata_new_init"), kSite, kOriginal, {.words = {48}});
    EXPECT_TRUE(run.returned_popping(0));
    EXPECT_EQ(original.calls()[0].args, std::vector<uint32_t>{48});
    EXPECT_EQ(run.eax(), record);
    EXPECT_EQ(mem::read<uint8_t>(kRecord + 7), record != 0 ? 0 : 0xFF);
    // Only the flags byte: the shadow mesh stays as the game's constructor left it.
    EXPECT_EQ(mem::read<uint8_t>(kRecord + 6), 0xFF);
    for (uint32_t k = 8; k < 48; k += 4) EXPECT_EQ(mem::read_u32(kRecord + k), 0xFFFFFFFFu);
    EXPECT_EQ(run.log, "");
  }
}

}  // namespace
}  // namespace vl::host::native
