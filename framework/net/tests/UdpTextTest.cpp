int dummy_UdpTextTest;
