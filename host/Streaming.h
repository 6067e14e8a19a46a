// Text form files: a component tree written as text and read back.
//
// The notation:
//
//   object Form1: TDemoForm
//     Caption = 'It''s a form'#13#10'second line'
//     Count = -12
//     Ratio = 0.1
//     Style = bsDialog
//     Options = [opA, opC]
//     SendTo.EMail = 'support@example.com'
//     Lines = (
//       'first'
//       'second')
//     Items = <
//       item
//         Caption = 'x'
//       end
//       item: TDemoSpecialItem
//         Caption = 'y'
//       end>
//     Data = {
//       0A0B0C}
//     Partner = Label1
//     OnChange = FormChange
//     object Label1: TDemoLabel
//     end
//   end
//
// Strings are single-quoted ('' is a quote); #n is the character with
// Unicode code point n (decimal, or hexadecimal as #$n), stored as UTF-8.
// Long strings continue on the next line after a '+'. Integers may be
// negative or '$' hexadecimal, and must fit the property's type (its
// setter's argument); floating-point values are written in the
// shortest form that reads back to the same double (INF, -INF and NAN for
// the non-finite values). A collection item of another class than the
// collection's item class (a descendant, registered) names its class after
// `item:` and is read back as that class. Events name a published method of the root;
// references name a component owned by the root (or the root itself).
//
// Main thread only: reading and writing call property accessors, SetName,
// Loaded and Notification of the components involved.
#pragma once

#include <string_view>

#include "host/Classes.h"
#include "host/Streams.h"

namespace vozez {

/// The text of `root` and its children: the properties whose values are to
/// be stored (TPropInfo::IsStored) in declaration order, nested persistent
/// objects as `Sub.Prop = v`, then the children that GetChildren reports,
/// nested. Raises EWriteError for what cannot be written so that it reads
/// back: an event whose handler is not a published method of the root, a
/// reference to a component that is not the root or owned by it or has no
/// name, an enumeration or set value without a name.
String WriteComponentToText(TComponent* root);

/// Reads `text` into the existing component `root`, whose class must be the
/// class named in the file (EReadError otherwise). The root's Name is set
/// from the file. A nested `object N: TC` reads into the component N that
/// the root already owns when there is one of class TC (or a descendant);
/// otherwise it creates one through the class registry (EClassNotFound for
/// an unregistered class), owned by the root, and hands it to
/// SetParentComponent of the enclosing component when it HasParent.
///
/// While reading, every component of the tree has csLoading and csReading.
/// Properties are assigned in file order; references are resolved once the
/// whole tree is read; then Loaded is called once on every component of the
/// tree (the root first, then the others in file order) and the flags are
/// cleared. Reading never frees a component that the root already owned,
/// and a name may appear only once in a file.
///
/// Malformed input raises EParserError for syntax ("Line N: ...") and
/// EReadError (or its descendants EClassNotFound, EMethodNotFound) for
/// content that does not fit the classes ("Line N: Error reading
/// Form1.Foo: Property Foo does not exist"); an exception raised by a
/// property setter becomes an EReadError with the same line and name and
/// the setter's message. Nesting deeper than 64 levels is refused. The
/// text is read and applied element by element: the first error of the
/// file, of syntax or of content, is raised when reading reaches it, and
/// memory use does not grow with the size of the file. Allocation failure
/// raises EOutOfMemory. After a failure every component the read created is freed, the
/// loading flags of the root and of the components it already owned are
/// cleared and Loaded is not called; the properties assigned before the
/// failure keep their new values (no roll-back), so the caller should
/// discard or re-initialise the root. Exceptions raised by Loaded are
/// passed on unchanged, after the flags were cleared.
void ReadComponentFromText(std::string_view text, TComponent* root);

/// Reads `text` into a new component of the class that the file names
/// (looked up in the class registry), owned by `owner` (may be null), and
/// returns it. On failure nothing that the read created remains.
TComponent* CreateComponentFromText(std::string_view text, TComponent* owner);

/// Writes WriteComponentToText(root) at the position of `stream`; raises
/// EWriteError when the stream takes less.
void WriteComponentToStream(TStream& stream, TComponent* root);
/// ReadComponentFromText of the rest of `stream`, from its position (a
/// UTF-8 byte-order mark is skipped), read in pieces as the parse goes on:
/// after an error the stream stands somewhere after the error.
void ReadComponentFromStream(TStream& stream, TComponent* root);
/// CreateComponentFromText of the rest of `stream`.
TComponent* CreateComponentFromStream(TStream& stream, TComponent* owner);

/// Writes WriteComponentToText(root) to `fileName` (UTF-8, LF line ends;
/// the reader takes CR LF too), created or emptied, held exclusively while
/// it is written. The text is complete before the file is opened, so a tree
/// that cannot be written leaves the file untouched. Raises EFCreateError
/// or EWriteError with the OS reason.
void WriteComponentFile(const String& fileName, TComponent* root);
/// ReadComponentFromText of the file's content, read while no one else may
/// write it. Raises EFOpenError with the OS reason.
void ReadComponentFile(const String& fileName, TComponent* root);
/// CreateComponentFromText of the file's content.
TComponent* CreateComponentFromFile(const String& fileName, TComponent* owner);
/// ReadComponentFromText of the embedded resource `resourceName` (see
/// host/Resources.h; EResNotFound when there is none).
void ReadComponentResource(std::string_view resourceName, TComponent* root);

}  // namespace vozez
