// The toolkit's windows on the GTK host under Xvfb: a modal child takes the input
// away from its owner for as long as it runs, and gives it back when it closes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "skinui/core/control.h"
#include "skinui/core/native_window.h"
#include "skinui/host/gtk/tests/gtk_test_support.h"

namespace SkinUI::host::testing {
namespace {

// A control filling its window that counts the presses it is given.
class PressProbe : public CControl {
 public:
  explicit PressProbe(int* presses) : presses_(presses) {}
  void DoEvent(TEvent& event) override {
    // The second of two quick presses arrives as a double click.
    if (event.type == EventType::kButtonDown || event.type == EventType::kDoubleClick) ++*presses_;
    CControl::DoEvent(event);
  }

 private:
  int* presses_;
};

class ProbeWindow : public CNativeWindow {
 public:
  bool Open(CNativeWindow* owner, const std::string& title, int* presses) {
    if (!Create(owner, Widen(title), 0, 0, CW_USEDEFAULT, CW_USEDEFAULT, 240, 160)) return false;
    auto probe = std::make_unique<PressProbe>(presses);
    probe->SetBkColor(0xFF808080);
    GetPaintManager().AttachRoot(std::move(probe));
    return true;
  }
};

class ModalWindowTest : public XvfbTest {
 protected:
  void Click(const std::string& window) {
    const xvfb::ToolResult clicked = xvfb::ClickInWindow(window, 100, 80);
    ASSERT_TRUE(clicked.ok()) << clicked.error;
  }
};

TEST_F(ModalWindowTest, AModalChildDisablesItsOwnerUntilItCloses) {
  const std::string owner_title = UniqueTitle("owner");
  const std::string child_title = UniqueTitle("child");
  int owner_presses = 0;
  int child_presses = 0;
  ProbeWindow owner;
  ASSERT_TRUE(owner.Open(nullptr, owner_title, &owner_presses));
  owner.ShowWindow(true);
  const std::string owner_window = FindWindow(owner_title);
  ASSERT_FALSE(owner_window.empty());
  Click(owner_window);
  ASSERT_TRUE(PumpUntil([&] { return owner_presses == 1; })) << "the owner takes clicks before";

  ProbeWindow child;
  ASSERT_TRUE(child.Open(&owner, child_title, &child_presses));
  child.CenterWindow();
  child.PostTask([&] {
    // Runs inside the child's modal loop, which only Close ends: no early returns.
    const std::string child_window = FindWindow(child_title);
    EXPECT_FALSE(child_window.empty());
    Click(owner_window);
    Click(child_window);
    EXPECT_TRUE(PumpUntil([&] { return child_presses == 1; })) << "the modal child takes no clicks";
    // The owner's click was sent first; had it been taken it would be here by now.
    host_->Pump(100);
    EXPECT_EQ(owner_presses, 1) << "the owner took a click while its modal child ran";
    child.Close(42);
  });
  EXPECT_EQ(child.ShowModal(), 42);
  EXPECT_FALSE(child.IsWindow());

  Click(owner_window);
  EXPECT_TRUE(PumpUntil([&] { return owner_presses == 2; })) << "the owner did not get its input back";
}

}  // namespace
}  // namespace SkinUI::host::testing
