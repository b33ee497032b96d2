// Intergroup encounters: once per generation, groups are engaged and paired
// at random; each pair trades peacefully or comes into conflict, and a
// conflict may become a war with casualties that survivors' offspring replace.
#pragma once

#include "model/group.h"

// Runs engagement, pairing and the encounters of every pair over groups
// 0 .. numGroups - 1. Returns the number of groups that fought a war.
int IntergroupStage(CGroup* groups, int numGroups, double kappa, RandomSource& random);

// Clears every death mark, then marks each parochial altruist that dies
// fighting (one draw each, death when the draw is below deltaF). Returns the
// number marked.
int MarkFighterDeaths(CGroup& group, RandomSource& random);
// Fighters as above; then, with civilians, every member still alive dies
// when its draw is below deltaC * d. Returns the number marked.
int MarkWarDeaths(CGroup& group, double d, int withCivilians, RandomSource& random);
// Every tolerant member gains partners * exchangeBenefit.
void AddExchangeBenefit(CGroup& group, int partners);
// i wrapped once into 0 .. n - 1.
int CyclicIndex(int i, int n);
