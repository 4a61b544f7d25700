/*
 * Carries out one scenario fault at the moment it is called and writes what happened to the
 * timeline under the adapter's name. Only the timed allocation fault reaches past the call: it
 * hands Actions a second step that ends it.
 */
#include "tools/orvanwl-sim/faults.h"

#include "tools/orvanwl-sim/time_text.h"

namespace orvanwl::sim {

void Faults::apply(const FaultSpec& fault) {
  Node& node = network_.node(fault.adapter);
  auto say = [&](const std::string& text) { timeline_.add(node.name, "fault: " + text); };
  switch (fault.kind) {
    case FaultKind::FirmwareHang:
      node.firmware->hang();
      say("the card's firmware hangs (its hang-check word changes, it answers nothing more)");
      break;
    case FaultKind::CardRemove:
      node.card->remove();
      say("the card is taken out of the computer");
      break;
    case FaultKind::CardInsert:
      if (node.card->inserted())
        say("the card is in the computer already");
      else if (network_.insertCard(node))
        say("the card is put back into the computer (its processor held in reset)");
      else
        say("the card could not be put back: its resources are taken");
      break;
    case FaultKind::RadioOff:
      network_.silence(node, true);
      say("the radio leaves the air: every frame to and from it is lost");
      break;
    case FaultKind::RadioOn:
      network_.silence(node, false);
      say("the radio is back on the air");
      break;
    case FaultKind::AllocationFailures: {
      // The tracker belongs to the host, so the failures hit the whole computer, not just this
      // adapter's driver.
      MemoryTracker& memory = node.host->memory();
      // A nonzero nth picks a single allocation and schedules no end; with zero, lasting must be
      // set, as it is dereferenced below.
      if (fault.nth != 0) {
        memory.failNth(fault.nth);
        say("allocation " + std::to_string(fault.nth) +
            " from now on the adapter's computer fails");
        break;
      }
      memory.failEvery(true);
      Micros end = network_.world().now() + *fault.lasting;
      // The unsigned sum can wrap: at time 5, the largest lasting gives 4, which is before now, so
      // a far-off end replaces it.
      if (end < network_.world().now()) end = ~Micros(0) >> 1;
      say("every allocation on the adapter's computer fails" +
          (*fault.lasting < (~Micros(0) >> 2) ? " for " + formatDuration(*fault.lasting) : ""));
      // The action runs later, so this object and the node must still exist then.
      Node* n = &node;
      actions_.at(end, n->host, [this, n] {
        n->host->memory().failEvery(false);
        timeline_.add(n->name, "fault over: allocations succeed again");
      });
      break;
    }
  }
}

}  // namespace orvanwl::sim
