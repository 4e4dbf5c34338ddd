/** @file
  Circular doubly linked lists with a sentinel head.
**/
#include <Base.h>
#include <Library/BaseLib.h>

// Keeps circular lists in which the head is itself a LIST_ENTRY, so inserting and removing need no
// NULL checks or end cases. A head must go through InitializeListHead before any other use; a walk
// then runs from GetFirstNode through GetNextNode until IsNull reports that it is back at the
// head. The caller owns the entries, as nothing here allocates or frees.
LIST_ENTRY *
EFIAPI
InitializeListHead (
  IN OUT LIST_ENTRY  *ListHead
  )
{
  ListHead->ForwardLink = ListHead;
  ListHead->BackLink    = ListHead;
  return ListHead;
}

LIST_ENTRY *
EFIAPI
InsertHeadList (
  IN OUT LIST_ENTRY  *ListHead,
  IN OUT LIST_ENTRY  *Entry
  )
{
  // The new entry takes its links first, because the old first node is reachable only through
  // ListHead->ForwardLink until that is overwritten.
  Entry->ForwardLink             = ListHead->ForwardLink;
  Entry->BackLink                = ListHead;
  // In an empty list this neighbour is the head itself, so its BackLink is set correctly too.
  Entry->ForwardLink->BackLink   = Entry;
  ListHead->ForwardLink          = Entry;
  return ListHead;
}

LIST_ENTRY *
EFIAPI
InsertTailList (
  IN OUT LIST_ENTRY  *ListHead,
  IN OUT LIST_ENTRY  *Entry
  )
{
  Entry->ForwardLink          = ListHead;
  Entry->BackLink             = ListHead->BackLink;
  Entry->BackLink->ForwardLink = Entry;
  ListHead->BackLink          = Entry;
  return ListHead;
}

LIST_ENTRY *
EFIAPI
GetFirstNode (
  IN CONST LIST_ENTRY  *List
  )
{
  return List->ForwardLink;
}

LIST_ENTRY *
EFIAPI
GetNextNode (
  IN CONST LIST_ENTRY  *List,
  IN CONST LIST_ENTRY  *Node
  )
{
  (VOID)List;
  return Node->ForwardLink;
}

LIST_ENTRY *
EFIAPI
GetPreviousNode (
  IN CONST LIST_ENTRY  *List,
  IN CONST LIST_ENTRY  *Node
  )
{
  (VOID)List;
  return Node->BackLink;
}

BOOLEAN
EFIAPI
IsListEmpty (
  IN CONST LIST_ENTRY  *ListHead
  )
{
  return (BOOLEAN)(ListHead->ForwardLink == ListHead);
}

BOOLEAN
EFIAPI
IsNull (
  IN CONST LIST_ENTRY  *List,
  IN CONST LIST_ENTRY  *Node
  )
{
  // The end of a walk is the head's address, not a NULL pointer.
  return (BOOLEAN)(Node == List);
}

BOOLEAN
EFIAPI
IsNodeAtEnd (
  IN CONST LIST_ENTRY  *List,
  IN CONST LIST_ENTRY  *Node
  )
{
  return (BOOLEAN)(!IsNull (List, Node) && (List->BackLink == Node));
}

LIST_ENTRY *
EFIAPI
RemoveEntryList (
  IN CONST LIST_ENTRY  *Entry
  )
{
  // Only the neighbours change; Entry keeps its old links. The returned node may be the list head.
  Entry->ForwardLink->BackLink = Entry->BackLink;
  Entry->BackLink->ForwardLink = Entry->ForwardLink;
  return Entry->ForwardLink;
}

LIST_ENTRY *
EFIAPI
SwapListEntries (
  IN OUT LIST_ENTRY  *FirstEntry,
  IN OUT LIST_ENTRY  *SecondEntry
  )
{
  LIST_ENTRY  *FirstPrevious;

  if (FirstEntry == SecondEntry) {
    return SecondEntry;
  }

  FirstPrevious = FirstEntry->BackLink;
  RemoveEntryList (FirstEntry);
  // The general path would insert SecondEntry after itself here.
  if (FirstPrevious == SecondEntry) {
    //
    // Second, First adjacent: First moves in front of Second.
    //
    InsertTailList (SecondEntry, FirstEntry);
    return SecondEntry;
  }

  //
  // First goes right after Second, then Second goes where First was.
  //
  InsertHeadList (SecondEntry, FirstEntry);
  // For P, First, X, Second the list is now P, X, Second, First; moving Second behind P gives P,
  // Second, X, First.
  RemoveEntryList (SecondEntry);
  InsertHeadList (FirstPrevious, SecondEntry);
  return SecondEntry;
}
