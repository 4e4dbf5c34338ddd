/** @file
  The storage stack's intrusive lists: circular, doubly linked, the link
  (next, previous) first in every element and a head of the same shape in
  the owner. An element that is on no list points to itself.
**/
#ifndef SAS_LIST_H_
#define SAS_LIST_H_

#include <Base.h>

typedef struct SAS_LIST_HEAD {
  struct SAS_LIST_HEAD  *Next;
  struct SAS_LIST_HEAD  *Prev;
} SAS_LIST_HEAD;

static inline VOID
SasListInit (SAS_LIST_HEAD *Node)
{
  Node->Next = Node;
  Node->Prev = Node;
}

static inline BOOLEAN
SasListEmpty (CONST SAS_LIST_HEAD *Head)
{
  return Head->Next == Head;
}

static inline VOID
SasListInsert (SAS_LIST_HEAD *Node, SAS_LIST_HEAD *Prev, SAS_LIST_HEAD *Next)
{
  Next->Prev = Node;
  Node->Next = Next;
  Node->Prev = Prev;
  Prev->Next = Node;
}

static inline VOID
SasListAddHead (SAS_LIST_HEAD *Node, SAS_LIST_HEAD *Head)
{
  SasListInsert (Node, Head, Head->Next);
}

static inline VOID
SasListAddTail (SAS_LIST_HEAD *Node, SAS_LIST_HEAD *Head)
{
  SasListInsert (Node, Head->Prev, Head);
}

// Unlinks the node and leaves it pointing to itself.
static inline VOID
SasListDel (SAS_LIST_HEAD *Node)
{
  Node->Prev->Next = Node->Next;
  Node->Next->Prev = Node->Prev;
  SasListInit (Node);
}

static inline UINT32
SasListCount (CONST SAS_LIST_HEAD *Head)
{
  UINT32  Count = 0;

  for (CONST SAS_LIST_HEAD *Node = Head->Next; Node != Head; Node = Node->Next) {
    Count++;
  }

  return Count;
}

// The element whose link is the first field.
#define SAS_LIST_ELEMENT(Node, Type)  ((Type *)(VOID *)(Node))

#endif
