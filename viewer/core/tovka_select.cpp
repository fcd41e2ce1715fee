// Selection names, operands and expressions. A particle's mask m passes a test
// (wanted, wanton) when ((m ^ wanton) & wanted) == 0; an assignment turns m
// into (m & wanted) ^ wanton.
#include "tovka_select.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "tovka_host.h"
#include "tovka_mapping.h"

namespace {

const SelMask kAllBits = ~(SelMask)0;

// One item of the text form is at most an operator, 15 characters and a blank;
// a line lists at most 32 items on each side of "= ".
const size_t kItemMax = 17;
// Both sides at their longest take 2 * 32 * 17 = 1088 bytes; the 8 spare ones leave room for the
// "= " between them and the closing NUL.
char g_exprbuf[2 * 32 * kItemMax + 8];
char g_countbuf[64];

bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Selection n lives in bit n - 1, so bit_of(1) is 0x1 and bit_of(SEL_PICK) is 0x40000000. Callers
// must keep n within 1..32, since a shift outside the mask's width is undefined.
SelMask bit_of(int n) {
  return (SelMask)1 << (n - 1);
}

// With wanted 0x5 and wanton 0x1 the test asks for bit 0 set and bit 2 clear: mask 0x3 gives (0x3
// ^ 0x1) & 0x5 = 0 and passes, mask 0x4 gives 0x5 and fails. A wanted of 0 accepts every mask.
bool passes(SelMask m, const SelOp& op) {
  return ((m ^ op.wanton) & op.wanted) == 0;
}

// Batch numbers count from 1 along the chain; 0 and numbers past its end give nullptr.
specklist* nth_batch(specklist* chain, unsigned int number) {
  if (number == 0) return nullptr;
  specklist* sl = chain;
  for (unsigned int k = 1; sl != nullptr && k < number; k++) sl = sl->next;
  return sl;
}

}  // namespace

// The reserved words are compared before st is looked at, so they resolve even without a particle
// set, and a user selection can never take one of them.
int selname(stuff* st, const char* name, int create) {
  if (name == nullptr) return 0;
  if (!strcmp(name, "all") || !strcmp(name, "on")) return SEL_ALL;
  if (!strcmp(name, "none") || !strcmp(name, "off")) return SEL_OFF;
  if (!strcmp(name, "thresh")) return SEL_THRESH;
  if (!strcmp(name, "pick")) return SEL_PICK;
  // An empty name would otherwise match a free slot.
  if (st == nullptr || name[0] == '\0') return 0;

  // Names are kept to 15 characters, so a longer name is matched by its stored form.
  char cut[SELNAMELEN];
  strncpyt(cut, name, SELNAMELEN);
  int freeslot = 0;
  // Walking down from the top leaves the lowest empty slot in freeslot, while a match in any slot
  // still wins over creating a new one.
  for (int k = MAXSEL; k >= 1; k--) {
    const char* entry = st->selitems[k - 1].name;
    if (entry[0] == '\0')
      freeslot = k;
    else if (strncmp(entry, cut, SELNAMELEN) == 0)
      return k;
  }
  if (!create) return 0;
  // Only the name in slot 1 is replaced; particles that already have bit 0 set keep it and belong
  // to the new name.
  if (freeslot == 0) freeslot = 1;
  strncpyt(st->selitems[freeslot - 1].name, cut, SELNAMELEN);
  return freeslot;
}

char* selcat(stuff* st, char* pos, int n, int op) {
  char num[16];
  const char* text;
  if (n == SEL_PICK)
    text = "pick";
  else if (n == 0)
    text = "off";
  else if (n == SEL_THRESH)
    text = "thresh";
  else if (n == SEL_ALL)
    text = "all";
  else if (st != nullptr && n >= 1 && n <= MAXSEL && st->selitems[n - 1].name[0] != '\0')
    text = st->selitems[n - 1].name;
  else {
    // A slot without a name is shown by its number, and a number outside 0..MAXSEL as 0.
    snprintf(num, sizeof num, "%d", (n >= 0 && n <= MAXSEL) ? n : 0);
    text = num;
  }
  if (op != 0) *pos++ = (char)op;
  // The returned end points at the NUL, so the next append overwrites it and the items join into
  // one string.
  return pos + sprintf(pos, "%.15s ", text);
}

const char* show_selexpr(stuff* st, const SelOp* dest, const SelOp* src) {
  if (dest == nullptr && src == nullptr) return "null";
  char* p = g_exprbuf;
  if (dest != nullptr) {
    if (dest->wanted == 0) {
      p = selcat(st, p, SEL_ALL, 0);
    } else {
      // An assignment is read back bit by bit from (wanted, wanton): 0,1 sets the bit and prints
      // the bare name, 0,0 clears it and prints '-', 1,1 flips it and prints '^', and 1,0 leaves
      // it alone and prints nothing.
      for (int n = 32; n >= 1; n--) {
        const SelMask b = bit_of(n);
        if (!(dest->wanted & b))
          p = selcat(st, p, n, (dest->wanton & b) ? 0 : '-');
        else if (dest->wanton & b)
          p = selcat(st, p, n, '^');
      }
    }
  }
  if (dest != nullptr && src != nullptr) {
    memcpy(p, "= ", 2);
    p += 2;
  }
  if (src != nullptr) {
    if (src->use == SEL_NONE) {
      p = selcat(st, p, 0, 0);
    } else if (src->use == SEL_USE && src->wanted == 0) {
      p = selcat(st, p, SEL_ALL, 0);
    } else {
      // For a test, a wanted bit is one that is checked and wanton holds the value it must have. A
      // wanton bit that is not wanted has no influence on passes(); it is shown with '^'.
      for (int n = 32; n >= 1; n--) {
        const SelMask b = bit_of(n);
        if (src->wanted & b)
          p = selcat(st, p, n, (src->wanton & b) ? 0 : '-');
        else if (src->wanton & b)
          p = selcat(st, p, n, '^');
      }
    }
  }
  // Each item ends in a blank, so the last one is trimmed. The first check covers an assignment
  // that changes nothing, which prints no items.
  if (p > g_exprbuf && p[-1] == ' ') p--;
  *p = '\0';
  return g_exprbuf;
}

// The operator must touch its word: "-a" is one token, while "- a" gives SEL_ERR. The cursor is
// left unmoved at the end of the text, so asking again returns SEL_EOF again.
SelToken seltoken(const char** cursor, int* op, char word[SELNAMELEN]) {
  *op = 0;
  word[0] = '\0';
  const char* s = *cursor;
  if (s == nullptr) return SEL_EOF;
  while (is_blank(*s)) s++;
  if (*s == '\0') return SEL_EOF;
  if (*s == '-' || *s == '^' || *s == '+') *op = *s++;
  if (*s == '=') {
    *cursor = s + 1;
    return SEL_EQUALS;
  }
  if (is_word_char(*s)) {
    int len = 0;
    // Characters beyond the fifteenth are consumed but dropped, so an overlong name stays one
    // token instead of splitting in two.
    for (; is_word_char(*s); s++)
      if (len < SELNAMELEN - 1) word[len++] = *s;
    word[len] = '\0';
    *cursor = s;
    return SEL_WORD;
  }
  *cursor = s;
  return SEL_ERR;
}

int seldest(stuff*, SelOp* sel, int n, int op) {
  if (sel == nullptr) return 0;
  SelMask mask;
  if (n == SEL_ALL)
    mask = kAllBits;
  else if (n >= 1 && n <= 32)
    mask = bit_of(n);
  else
    return 0;
  if (op != 0 && op != '+' && op != '-' && op != '^') return 0;
  // The first term starts from the identity assignment, where (m & all) ^ 0 is m. Later terms
  // change only their own bits, so "nothing said about a bit" means "leave it as it is".
  if (sel->use != SEL_DEST) {
    sel->use = SEL_DEST;
    sel->wanted = kAllBits;
    sel->wanton = 0;
  }
  // For selection 3 (mask 0x4), no operator or '+' turns 0x1 into 0x5, '-' turns 0x5 into 0x1, and
  // '^' swaps the two. The flip needs the wanted bit kept, because the old value must survive the
  // AND for the XOR to invert it.
  switch (op) {
    case '-':
      sel->wanted &= ~mask;
      sel->wanton &= ~mask;
      break;
    case '^':
      sel->wanted |= mask;
      sel->wanton |= mask;
      break;
    default:
      sel->wanted &= ~mask;
      sel->wanton |= mask;
      break;
  }
  return 1;
}

// Adds a condition that must hold together with the earlier ones: "a -b" on slots 1 and 2 gives
// wanted 0x3, wanton 0x1. A bit can only be tested for set or clear, so '^' is refused, and so is
// the 0 that selname returns for an unknown name.
int selsrc(stuff*, SelOp* sel, int n, int op) {
  if (sel == nullptr) return 0;
  if (n < 1 || n > SEL_OFF) return 0;
  if (op != 0 && op != '+' && op != '-') return 0;
  if (sel->use == SEL_DEST) {
    sel->use = SEL_USE;
    sel->wanted = sel->wanton = 0;
  }
  SelMask mask;
  if (n == SEL_OFF) {
    sel->wanted = sel->wanton = kAllBits;
    sel->use = SEL_NONE;
    mask = kAllBits;
  } else if (n == SEL_ALL) {
    // "all" discards the earlier terms; the zero mask then makes the updates below do nothing,
    // leaving wanted at 0, which every particle passes.
    sel->wanted = sel->wanton = 0;
    sel->use = SEL_USE;
    mask = 0;
  } else {
    mask = bit_of(n);
    sel->use = SEL_USE;
  }
  sel->wanted |= mask;
  if (op == '-')
    sel->wanton &= ~mask;
  else
    sel->wanton |= mask;
  return 1;
}

// Builds the test that finds particles in the state an assignment produces. "a -b" on slots 1 and
// 2 has wanted ~0x3 and wanton 0x1, which becomes wanted 0x3, wanton 0x1. A flipped bit is tested
// as set. The result is built in a local, so in and out may be the same object.
void seldest2src(stuff*, const SelOp* in, SelOp* out) {
  if (in == nullptr || out == nullptr) return;
  SelOp r = {0, 0, SEL_NONE};
  if (in->use == SEL_USE) {
    r = *in;
  } else if (in->use == SEL_DEST) {
    r.use = SEL_USE;
    r.wanted = ~in->wanted | in->wanton;
    r.wanton = in->wanton;
  }
  *out = r;
}

// Turns each tested bit into one that is forced to the tested value. Masking wanton with wanted
// matters: a stray wanton bit would otherwise flip a selection the test never mentioned.
void selsrc2dest(stuff*, const SelOp* in, SelOp* out) {
  if (in == nullptr || out == nullptr) return;
  SelOp r = *in;
  if (in->use == SEL_USE) {
    r.use = SEL_DEST;
    r.wanted = ~in->wanted;
    r.wanton = in->wanted & in->wanton;
  }
  *out = r;
}

// Only bits the assignment forces have wanted at 0, so set and clear trade places while flipped
// and untouched bits stay as they were: "a" becomes "-a".
void seldestinvert(stuff*, SelOp* sel) {
  if (sel != nullptr) sel->wanton ^= ~sel->wanted;
}

// Works on the local operands d and s and copies them out at the end, so an error leaves the
// caller's operands untouched. A new destination name is entered in st as soon as it is read and
// remains there even if a later term fails.
int parse_selexpr(stuff* st, const char* text, SelOp* dest, SelOp* src, const char* cmdname) {
  SelOp d = {0, 0, SEL_NONE}, s = {0, 0, SEL_NONE};
  bool gotdest = false, gotsrc = false;
  const char* cur = text != nullptr ? text : "";
  char word[SELNAMELEN];
  int op;
  SelToken tok = seltoken(&cur, &op, word);
  if (tok == SEL_EOF) return 0;

  if (dest != nullptr) {
    if (tok != SEL_WORD) goto fail;
    int n = selname(st, word, 1);
    char word2[SELNAMELEN];
    int op2;
    SelToken tok2 = seltoken(&cur, &op2, word2);
    if (tok2 == SEL_ERR) goto fail;
    // The operator may stand before the name or before the equals sign: "-x = y" and "x -= y" both
    // clear x.
    if (!seldest(st, &d, n, op != 0 ? op : op2)) goto fail;
    gotdest = true;
    // Without "=" the token read ahead is already the first source term, so it is carried into the
    // loop below.
    if (tok2 == SEL_WORD) {
      tok = tok2;
      op = op2;
      memcpy(word, word2, sizeof word);
    } else {
      tok = seltoken(&cur, &op, word);
      // "x =" with nothing after it names no source.
      if (tok2 == SEL_EQUALS && tok != SEL_WORD) goto fail;
    }
  }

  if (src != nullptr) {
    while (tok == SEL_WORD) {
      if (!selsrc(st, &s, selname(st, word, 0), op)) goto fail;
      gotsrc = true;
      if (s.use == SEL_NONE && s.wanted != 0 && gotdest) {
        // "x = none": clear x everywhere rather than assign to nobody.
        seldestinvert(st, &d);
        selsrc(st, &s, SEL_ALL, 0);
      }
      tok = seltoken(&cur, &op, word);
    }
  }
  // Anything left over is an error, including source terms when the caller passed no src.
  if (tok != SEL_EOF) goto fail;

  if (gotdest) *dest = d;
  if (gotsrc) *src = s;
  return (gotdest ? 1 : 0) + (gotsrc ? 2 : 0);

fail:
  if (cmdname != nullptr) msg("%s: um, %s", cmdname, text != nullptr ? text : "");
  return 0;
}

// An assignment is counted through its equivalent test, so the result tells how many particles
// already are in the state it would give them.
const char* selcounts(stuff*, specklist* chain, const SelOp* sel) {
  if (sel == nullptr) {
    g_countbuf[0] = '\0';
    return g_countbuf;
  }
  SelOp test;
  if (sel->use == SEL_DEST)
    seldest2src(nullptr, sel, &test);
  else
    test = *sel;
  long long matched = 0, total = 0;
  for (specklist* sl = chain; sl != nullptr; sl = sl->next) {
    if (sl->text != nullptr || sl->special != DAZURE || sl->ndazure <= 0) continue;
    // A batch without a mask for each particle is left out of the total as well as the matches.
    if (sl->nsel < sl->ndazure || sl->sel == nullptr) continue;
    total += sl->ndazure;
    // SEL_NONE matches nobody, but the total keeps growing, giving for example "0 of 500".
    if (test.use == SEL_NONE) continue;
    for (int i = 0; i < sl->ndazure; i++)
      if (passes(sl->sel[i], test)) matched++;
  }
  snprintf(g_countbuf, sizeof g_countbuf, "%lld of %lld", matched, total);
  return g_countbuf;
}

DazurePickFunc dazure_all_picks(stuff* st, DazurePickFunc func, void* arg) {
  if (st == nullptr) return nullptr;
  DazurePickFunc old = st->picked;
  st->picked = func;
  st->pickinfo = arg;
  return old;
}

// The callback sees a start call with nhits, one call per usable particle hit, and an end call
// with 0. A nonzero answer to a hit or to the end call abandons the pick, and the output arguments
// stay unchanged.
int dazure_partial_pick_decode(stuff* st, int objid, int nhits, int buflen, unsigned int* hitbuf,
                               unsigned int* bestz, specklist** slp, int* specknop, Point* pos) {
  if (st == nullptr) return 0;
  // Starting from the caller's *bestz lets several objects be decoded in turn, with a later one
  // winning only if it is nearer.
  unsigned int best = bestz != nullptr ? *bestz : ~0u;
  unsigned int bestbatch = 0, bestindex = 0;
  DazurePickFunc cb = st->picked;

  if (cb != nullptr) cb(st, nullptr, nullptr, nhits);

  specklist* chain = st->frame_sl != nullptr ? st->frame_sl : st->sl;
  if (chain == nullptr) return 0;

  if (hitbuf == nullptr) buflen = 0;
  long at = 0;
  for (int hit = 0; hit < nhits && at < buflen; hit++) {
    const unsigned int c = hitbuf[at];
    // A hit record is the name count, the minimum and maximum depth, then the names. The next
    // record's position depends on the count, so decoding stops at an implausible one.
    if (c < 1 || c > 16) break;
    // Only a record whose every word lies inside the buffer is read.
    if (at + 3 + (long)c > buflen) break;
    unsigned int* rec = &hitbuf[at];
    const unsigned int z = rec[1];
    const unsigned int* names = rec + 3;
    at += 3 + c;
    if (c < 2 || names[0] != (unsigned int)objid) continue;
    if (st->usepoly > 1) printf("[%x %d/%d]", z, objid, (int)names[1]);
    // The strict comparison keeps the earlier record when depths are equal.
    if (z < best && (int)names[1] > 0) {
      best = z;
      bestbatch = names[1];
      bestindex = c > 2 ? names[2] : 0;
    }
    if (cb != nullptr && c > 2) {
      specklist* sl = nth_batch(chain, names[1]);
      if (sl != nullptr && sl->ndazure > 0 && names[2] < (unsigned int)sl->ndazure &&
          cb(st, rec, sl, (int)names[2]) != 0)
        return 0;
    }
  }

  if (cb != nullptr && cb(st, nullptr, nullptr, 0) != 0) return 0;
  if (bestbatch == 0) return 0;
  specklist* sl = nth_batch(chain, bestbatch);
  if (sl == nullptr) return 0;
  // The loop chose the winner by depth alone, so its particle index and stride are checked here
  // before a position is copied from it.
  if (sl->ndazure <= 0 || bestindex >= (unsigned int)sl->ndazure || sl->dazure == nullptr ||
      sl->bytesperspeck < (int)sizeof(Point)) {
    msg("Bogus pick result: sl %x bestspeck %d of 0..%d!\n", (unsigned int)(uintptr_t)sl,
        (int)bestindex, sl->ndazure - 1);
    return 0;
  }
  if (slp != nullptr) *slp = sl;
  if (specknop != nullptr) *specknop = (int)bestindex;
  if (pos != nullptr) memcpy(pos, NthS(sl->dazure, bestindex, sl->bytesperspeck), sizeof(Point));
  if (bestz != nullptr) *bestz = best;
  return 1;
}
