/*
 * Checks that a list of network devices survives being encoded to file text and decoded again,
 * with absent fields kept absent.
 */
#include "platform/devprops.h"

#include <gtest/gtest.h>

namespace {

TEST(NetClassFile, RoundTripsEveryFieldIncludingControlCharacters) {
  std::vector<plat::NetClassDevice> devices(3);
  devices[0].friendlyName = u"QuelMar USB GbE Family Controller\r\n";
  // Tab, backslash and the line break above could be mistaken for the file's own syntax, so they
  // only come back if the encoder escapes them.
  devices[0].deviceDesc = u"Desc\twith tab \\ backslash";
  devices[0].instanceId = u"USB\\VID_0001&PID_0002\\123";
  devices[0].location = u"Port_#0003.Hub_#0002";
  devices[0].service = u"qmux";
  devices[0].driverKey = u"{4d36e972-e325-11ce-bfc1-08002be10318}\\0007";
  devices[1].deviceDesc = u"Only a description";
  // devices[2] has nothing at all and must still count as a device.
  auto back = plat::DecodeNetClassFile(plat::EncodeNetClassFile(devices));
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back[0].friendlyName, devices[0].friendlyName);
  EXPECT_EQ(back[0].deviceDesc, devices[0].deviceDesc);
  EXPECT_EQ(back[0].instanceId, devices[0].instanceId);
  EXPECT_EQ(back[0].location, devices[0].location);
  EXPECT_EQ(back[0].service, devices[0].service);
  EXPECT_EQ(back[0].driverKey, devices[0].driverKey);
  // A field never set must come back without a value, not as an empty string.
  EXPECT_FALSE(back[1].friendlyName.has_value());
  EXPECT_EQ(back[1].deviceDesc, devices[1].deviceDesc);
  EXPECT_FALSE(back[2].friendlyName.has_value());
  EXPECT_FALSE(back[2].deviceDesc.has_value());
}

}  // namespace
