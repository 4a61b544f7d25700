/*
 * Carries out one fault of a scenario on the adapter it names and writes it to the timeline. Each
 * kind acts on the card, the firmware, the network or the adapter's computer at once, or arms a
 * hook that acts later. Kinds that last a while also schedule an action that undoes them and
 * reports the end. Those actions and hooks keep raw pointers and references, so the network, the
 * timeline and this object must still exist when they run.
 */
#include "tools/orvanwl-sim/network/faults.h"

#include <cstdio>
#include <memory>
#include <optional>

#include "sim/core/random_stream.h"
#include "tools/common/format.h"
#include "tools/orvanwl-sim/scenario/time_text.h"

namespace orvanwl::sim {

namespace {
constexpr Micros kForever = ~Micros(0) >> 1;

// Half of kForever already counts as endless, so a length near the limit is never added to the
// clock, where the sum could overflow.
bool endless(Micros lasting) { return lasting >= (kForever >> 1); }

std::string probabilityText(double p) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", p);
  return text;
}
}  // namespace

// An endless fault schedules nothing, so its end is never logged either. The node is captured by
// pointer, which holds because the network keeps each node in its own heap object.
void Faults::until(Node& node, Micros lasting, std::function<void()> end, std::string text) {
  if (endless(lasting)) return;
  Micros when = network_.world().now() + lasting;
  Node* n = &node;
  actions_.at(when, n->host, [this, n, end = std::move(end), text = std::move(text)] {
    // Undone first, so the timeline reports the end only once it has taken effect.
    end();
    timeline_.add(n->name, "fault over: " + text);
  });
}

void Faults::apply(const FaultSpec& fault) {
  Node& node = network_.node(fault.adapter);
  auto say = [&](const std::string& text) { timeline_.add(node.name, "fault: " + text); };
  // Reads the optional length without a check, as the calls of until() below do: the scenario must
  // have filled it in for stuck lines, double fetches, stuck flash cells and allocation failures
  // other than the nth.
  auto lasting = [&] {
    return endless(*fault.lasting) ? std::string() : " for " + formatDuration(*fault.lasting);
  };
  // The seed of a fault's choices: the scenario's, or one given for the fault.
  auto seed = [&](std::string_view purpose) {
    // Mixing in the purpose and the node's index gives each adapter and each kind of choice its
    // own seed, while the same scenario seed repeats the same run.
    return fault.seed.value_or(RandomStream::derive(network_.world().seed(), purpose, node.index));
  };
  switch (fault.kind) {
    case FaultKind::FirmwareHang:
      node.firmware->hang();
      say("the card's firmware hangs (its hang-check word changes, it answers nothing more)");
      break;
    case FaultKind::FirmwareSilent:
      node.firmware->fallSilent();
      say("the card's firmware falls silent (its hang-check word stays as it was, it answers "
          "nothing more)");
      break;
    case FaultKind::CardRemove: {
      // Zero means at once. Any other number arms a hook on the card's bus, and the card stays in
      // place until that access comes.
      if (fault.portAccess == 0) {
        node.card->remove();
        say("the card is taken out of the computer");
        break;
      }
      Node* n = &node;
      uint64_t access = fault.portAccess;
      node.card->bus().atPortAccess(access, [this, n, access] {
        n->card->remove();
        timeline_.add(n->name, "fault: the card is taken out of the computer at port access " +
                                   std::to_string(access));
      });
      say("the card is taken out at port access " + std::to_string(access) + " from now");
      break;
    }
    case FaultKind::CardInsert:
      if (node.card->inserted())
        say("the card is in the computer already");
      else if (network_.insertCard(node))
        say("the card is put back into the computer (its processor held in reset)");
      else
        say("the card could not be put back: its resources are taken");
      break;
    case FaultKind::RadioOff:
      // Has no length of its own: the radio stays off until a RadioOn fault for the same adapter.
      network_.silence(node, true);
      say("the radio leaves the air: every frame to and from it is lost");
      break;
    case FaultKind::RadioOn:
      network_.silence(node, false);
      say("the radio is back on the air");
      break;
    case FaultKind::AllocationFailures: {
      MemoryTracker& memory = node.host->memory();
      // The three forms are tried in order: a count wins over a probability, and with neither
      // every allocation fails. The counted form schedules no end. The tracker belongs to the
      // computer, so other adapters on the same host meet the failures too.
      if (fault.nth != 0) {
        memory.failNth(fault.nth);
        say("allocation " + std::to_string(fault.nth) +
            " from now on the adapter's computer fails");
        break;
      }
      Host* host = node.host;
      if (fault.probability > 0) {
        memory.failWithProbability(fault.probability, seed("allocation failures"));
        say("each allocation on the adapter's computer fails with probability " +
            probabilityText(fault.probability) + lasting());
        until(
            node, *fault.lasting, [host] { host->memory().failWithProbability(0, 0); },
            "allocations succeed again");
        break;
      }
      memory.failEvery(true);
      say("every allocation on the adapter's computer fails" + lasting());
      until(
          node, *fault.lasting, [host] { host->memory().failEvery(false); },
          "allocations succeed again");
      break;
    }
    case FaultKind::InterruptStuck: {
      InterruptLine& line = node.card->bus().interruptLine(node.desc->card.irq);
      line.setStuck(true);
      say("the interrupt line " + std::to_string(node.desc->card.irq) + " sticks asserted" +
          lasting());
      // The line is captured by reference, so the bus must keep it in place until the fault ends.
      until(
          node, *fault.lasting, [&line] { line.setStuck(false); },
          "the interrupt line follows its sources again");
      break;
    }
    case FaultKind::DoubleFetch: {
      // Held by shared pointer so that copies of the callback draw from one stream instead of each
      // repeating the same numbers.
      auto flips = std::make_shared<RandomStream>(seed("double fetch"), "double fetch", 0);
      node.card->setDoubleFetch([flips](uint16_t, uint8_t stored) {
        // Adding 1 keeps the mask from being zero: a draw of 0 turns a stored 0x5A into 0x5B.
        return uint8_t(stored ^ (1 + flips->upTo(254)));  // some bits always differ
      });
      say("card memory read twice answers the second read with bits flipped" + lasting());
      Card* card = node.card.get();
      until(
          node, *fault.lasting, [card] { card->setDoubleFetch({}); },
          "card memory answers every read alike");
      break;
    }
    case FaultKind::FlashCellStuck: {
      node.card->flash().setStuckCell(fault.address);
      say("flash cell " + hexText(fault.address, 4) + " never programs" + lasting());
      Card* card = node.card.get();
      until(
          node, *fault.lasting, [card] { card->flash().setStuckCell(std::nullopt); },
          "the flash cell programs again");
      break;
    }
  }
}

}  // namespace orvanwl::sim
