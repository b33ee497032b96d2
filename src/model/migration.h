// Migration: members leave their groups at random and are resettled at
// random into the free places of all groups, their own included.
#pragma once

#include <cstdint>

#include "model/group.h"

void MigrationStage(CGroup* groups, int numGroups, double migrationRate, int groupSize, RandomSource& random,
                    KernelSet kernels);

// The free places, as resettlement draws from them. Their list holds one
// entry per free place, naming its group, in group order: every group's
// index repeated as often as the group has free places. So the entry of a
// rank is the first group whose running count of places exceeds the rank,
// and taking an entry out lowers the running counts from its group on.
struct FreePlaces {
  // Groups that the kernel's two vectors of sixteen counts can hold.
  static constexpr int Lanes = 32;
  static constexpr std::int16_t Beyond = 32767;  // above every rank
  alignas(32) std::int16_t through[Lanes];       // places in groups 0 .. g
  int count = 0;

  FreePlaces(const CGroup* groups, int numGroups, int groupSize);
  // The group of the place at `rank`; the place is taken out.
  int TakeAt(int rank);
};
static_assert(MaxGroups <= FreePlaces::Lanes, "the free places of every group fit the resettlement's counts");

// Resettlement: `placements` times, a free place is drawn, then a migrant
// of those still waiting in the pool of `departed`; the migrant joins the
// place's group and both leave their lists. Two draws per placement.
void Resettle(CGroup* groups, const CAgent* pool, int departed, FreePlaces& places, const std::int32_t* draws,
              int placements);
